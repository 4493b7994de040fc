// The insertion modes of tree construction, one function per mode. The
// scripting flag is set: noscript is raw text and "in head noscript" is
// never entered. Select elements are parsed in "in body" (the relaxed
// select parsing): options, optgroups, hr and input close what they must.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "html/tree_builder_internal.h"

namespace html::detail {
namespace {

using K = TokenKind;

// Runs of white space are mostly a line break and the next line's
// indentation: eight spaces are passed over by one compare.
std::size_t leadingWhitespace(std::string_view s) {
    // All eight bytes are the same, so the byte order of the machine does not change the compare.
    // The memcpy makes the load valid at any alignment of the text.
    constexpr std::uint64_t kEightSpaces = 0x2020202020202020;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.size() - i >= 8) {
            std::uint64_t eight;
            std::memcpy(&eight, s.data() + i, 8);
            if (eight == kEightSpaces) {
                i += 8;
                continue;
            }
        }
        // A line break, a tab or a last stretch shorter than eight bytes moves on by one, and the
        // wide compare is tried again from there. For a line break, ten spaces and an x, i goes 0,
        // 1, 9, 10, 11 and the result is 11.
        if (!isWhitespace(s[i])) break;
        ++i;
    }
    return i;
}

// U+0000 is not white space here, so a caller that wants it ignored has to cut it out first. An
// empty run gives false.
bool hasNonWhitespace(std::string_view s) {
    for (char c : s)
        if (!isWhitespace(c)) return true;
    return false;
}

bool isOneOf(Tag tag, std::initializer_list<Tag> tags) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

bool startTag(const Token& t, Tag tag) { return t.kind == K::StartTag && t.tag == tag; }
bool endTag(const Token& t, Tag tag) { return t.kind == K::EndTag && t.tag == tag; }
bool startTagIn(const Token& t, std::initializer_list<Tag> tags) {
    return t.kind == K::StartTag && isOneOf(t.tag, tags);
}
bool endTagIn(const Token& t, std::initializer_list<Tag> tags) { return t.kind == K::EndTag && isOneOf(t.tag, tags); }

// An input without a type attribute is not hidden. The callers use the answer to leave framesetOk
// alone and to let the input stay inside a table.
bool isHiddenInput(const Token& t) {
    const TokenAttribute* type = findTokenAttribute(t, "type");
    return type && equalsIgnoringAsciiCase(type->value, "hidden");
}

// Doctype public and system identifiers that put the document in quirks or
// limited-quirks mode.
constexpr std::string_view kQuirksPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};

// The size test comes first, so the compare gets two views of equal length. The prefix has to be
// given in lower case, because only the document's text is folded.
bool startsWithIgnoringCase(std::string_view s, std::string_view lowerPrefix) {
    return s.size() >= lowerPrefix.size() && equalsIgnoringAsciiCase(s.substr(0, lowerPrefix.size()), lowerPrefix);
}

// The order of the tests decides: each quirks rule comes before the limited-quirks ones, so an
// identifier that fits both kinds gives Quirks. A missing name, or one that is not exactly html,
// settles it before either identifier is read.
DocumentMode documentModeFor(const Token& t) {
    if (t.forceQuirks || !t.hasName || t.name != "html") return DocumentMode::Quirks;
    std::string_view pub = t.publicId, sys = t.systemId;
    if (t.hasPublicId) {
        if (equalsIgnoringAsciiCase(pub, "-//w3o//dtd w3 html strict 3.0//en//") ||
            equalsIgnoringAsciiCase(pub, "-/w3c/dtd html 4.0 transitional/en") || equalsIgnoringAsciiCase(pub, "html"))
            return DocumentMode::Quirks;
        // The prefixes end in a separator, which keeps versions apart: "-//w3c//dtd html 4.0
        // transitional//" does not match a 4.01 identifier, since that has a 1 where the prefix
        // has a space. The 4.01 identifiers are decided further down.
        for (std::string_view prefix : kQuirksPublicPrefixes)
            if (startsWithIgnoringCase(pub, prefix)) return DocumentMode::Quirks;
    }
    if (t.hasSystemId && equalsIgnoringAsciiCase(sys, "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd"))
        return DocumentMode::Quirks;
    // The public identifier is looked at a second time only after the system identifier had its
    // say, so that the system identifier above gives Quirks even with an XHTML 1.0 public
    // identifier.
    if (t.hasPublicId) {
        bool html401 = startsWithIgnoringCase(pub, "-//w3c//dtd html 4.01 frameset//") ||
                       startsWithIgnoringCase(pub, "-//w3c//dtd html 4.01 transitional//");
        // The 4.01 frameset and transitional identifiers depend on the system identifier:
        // "-//W3C//DTD HTML 4.01 Transitional//EN" alone gives Quirks, and with any system
        // identifier beside it LimitedQuirks.
        if (html401 && !t.hasSystemId) return DocumentMode::Quirks;
        if (startsWithIgnoringCase(pub, "-//w3c//dtd xhtml 1.0 frameset//") ||
            startsWithIgnoringCase(pub, "-//w3c//dtd xhtml 1.0 transitional//") || html401)
            return DocumentMode::LimitedQuirks;
    }
    return DocumentMode::NoQuirks;
}

// End tags whose "in body" steps, when the current node is the HTML element
// of that tag, come down to popping it: the scope test finds it first, no
// implied end tag lies above it, and popping until it pops it alone. Left
// out: the tags whose steps do more (body, html, form, template, br, the
// marker and the formatting tags) and Tag::Unknown, whose elements compare
// by name.
constexpr std::array<bool, static_cast<std::size_t>(Tag::Count)> kEndTagPopsCurrentNode = [] {
    std::array<bool, static_cast<std::size_t>(Tag::Count)> set{};
    // The set starts full and the exceptions are taken out, so a tag added to the enum gets the
    // short way by default. One whose end tag has to do more than pop must be added to the list
    // below.
    set.fill(true);
    for (Tag tag :
         {Tag::Unknown, Tag::Template, Tag::Body,  Tag::Html,   Tag::Form,   Tag::Br, Tag::Applet, Tag::Marquee,
          Tag::Object,  Tag::A,        Tag::B,     Tag::Big,    Tag::Code,   Tag::Em, Tag::Font,   Tag::I,
          Tag::Nobr,    Tag::S,        Tag::Small, Tag::Strike, Tag::Strong, Tag::Tt, Tag::U})
        set[static_cast<std::size_t>(tag)] = false;
    return set;
}();

}  // namespace

// Inserts the white space at the start of a character run and drops it
// from the token; true when nothing else was in the run.
bool TreeBuilder::insertLeadingWhitespace(Token& t) {
    // The token itself is shortened, so a caller that goes on to dispatch it hands over only the
    // rest. With two spaces and "foo" in the head, the spaces are inserted there, "foo" stays in
    // the token, and false tells the caller to close the head and reprocess.
    std::size_t n = leadingWhitespace(t.data);
    insertCharacters(t.data.substr(0, n));
    t.data.remove_prefix(n);
    return t.data.empty();
}

// ---------------------------------------------------------------- shared steps

// 13.2.6.2 Parsing elements that contain only text (the generic raw text
// and RCDATA element parsing algorithms; `state` picks which).
void TreeBuilder::parseRawText(const Token& t, TokenizerState state) {
    // The element is left on the stack as the current node, and textMode pops it when the end tag
    // or the end of the input comes.
    insertElement(t);
    tokenizer.setState(state);
    // In the raw text states an end tag counts only if its name is that of the last start tag, so
    // the tokenizer has to be told the name before it reads on.
    tokenizer.setLastStartTag(t.name);
    // The mode is saved before it is overwritten. It is the mode the token was processed in, not
    // InHead: a script between </head> and <body> is handled by inHeadMode but returns to
    // AfterHead.
    originalMode = mode;
    mode = InsertionMode::Text;
}

// A template start tag, 13.2.6.4.4 "in head".
void TreeBuilder::startTemplate(const Token& t) {
    // Three things are opened together: the element on the stack, a marker in the formatting list
    // and an entry in templateModes. endTemplate and the end-of-file case of inTemplateMode take
    // all three back, and must be kept in step with this. The marker keeps formatting elements
    // from outside from being reopened within the template.
    insertElement(t);
    pushMarker();
    framesetOk = false;
    mode = InsertionMode::InTemplate;
    templateModes.push_back(InsertionMode::InTemplate);
}

// A template end tag, 13.2.6.4.4 "in head".
void TreeBuilder::endTemplate() {
    // With no template open there is neither a marker nor a mode of a template to take back, so a
    // stray end tag must not reach the steps below.
    if (!hasTemplateOnStack()) return;
    generateImpliedEndTagsThoroughly();
    popUntil(Tag::Template);
    clearFormattingToLastMarker();
    if (!templateModes.empty()) templateModes.pop_back();
    // The reset comes last because it chooses the mode from the stack and the template modes as
    // they are once this template is gone, which may still lie inside another template.
    resetInsertionMode();
}

// ---------------------------------------------------------------- initial .. after head

// 13.2.6.4.1 The "initial" insertion mode
void TreeBuilder::initialMode(Token& t) {
    switch (t.kind) {
    case K::Character:
        // White space before the doctype is dropped, not inserted. If text follows it, that text
        // is treated like any other token that is not a doctype.
        t.data.remove_prefix(leadingWhitespace(t.data));
        if (t.data.empty()) return;
        break;
    case K::Comment: insertComment(t.data, document); return;
    case K::Doctype: {
        // The doctype becomes a node even when its name is missing, with empty characters. The
        // same token then fixes documentMode, which inBodyOtherStartTag reads when a table starts
        // inside a paragraph.
        DoctypeNode* doctype = arena.make<DoctypeNode>();
        doctype->kind = NodeKind::Doctype;
        doctype->setChars(t.hasName ? t.name : std::string_view());
        doctype->publicId = t.publicId;
        doctype->systemId = t.systemId;
        appendChild(document, doctype);
        documentMode = documentModeFor(t);
        mode = InsertionMode::BeforeHtml;
        return;
    }
    default: break;
    }
    // The first token that is not white space, a comment or a doctype shows that the document has
    // none, which means quirks. The token is not used up: dispatch sends it through the next mode.
    documentMode = DocumentMode::Quirks;
    mode = InsertionMode::BeforeHtml;
    dispatch(t);
}

// 13.2.6.4.2 The "before html" insertion mode
void TreeBuilder::beforeHtmlMode(Token& t) {
    switch (t.kind) {
    case K::Doctype: return;
    case K::Comment: insertComment(t.data, document); return;
    case K::Character:
        t.data.remove_prefix(leadingWhitespace(t.data));
        if (t.data.empty()) return;
        break;
    case K::StartTag:
        if (t.tag == Tag::Html) {
            // The stack is still empty, so there is no current node to insert into: the element is
            // appended to the document and pushed by hand. From here on it stays at the bottom of
            // the stack, where openElements.front() finds it.
            Node* html = createElement(t, Namespace::HTML);
            appendChild(document, html);
            push(html);
            mode = InsertionMode::BeforeHead;
            return;
        }
        break;
    case K::EndTag:
        // Only these four end tags build the missing elements; others are dropped. A </br> as the
        // first tag makes html here, head in the next mode, closes the head in the one after,
        // makes body in "after head", and becomes a br element in "in body".
        if (!isOneOf(t.tag, {Tag::Head, Tag::Body, Tag::Html, Tag::Br})) return;
        break;
    default: break;
    }
    Node* html = newElement(Namespace::HTML, Tag::Html, tagName(Tag::Html), 0);
    appendChild(document, html);
    push(html);
    mode = InsertionMode::BeforeHead;
    dispatch(t);
}

// 13.2.6.4.3 The "before head" insertion mode
void TreeBuilder::beforeHeadMode(Token& t) {
    switch (t.kind) {
    case K::Character:
        t.data.remove_prefix(leadingWhitespace(t.data));
        if (t.data.empty()) return;
        break;
    case K::Comment: insertComment(t.data); return;
    case K::Doctype: return;
    case K::StartTag:
        if (t.tag == Tag::Html) {
            // The html element is already open, so the tag makes no new one: the in-body steps
            // merge its attributes into the one at the bottom of the stack.
            inBodyMode(t);
            return;
        }
        if (t.tag == Tag::Head) {
            // The head is remembered because it leaves the stack at its end tag, and afterHeadMode
            // has to push it again for late metadata.
            headElement = insertElement(t);
            mode = InsertionMode::InHead;
            return;
        }
        break;
    case K::EndTag:
        if (!isOneOf(t.tag, {Tag::Head, Tag::Body, Tag::Html, Tag::Br})) return;
        break;
    default: break;
    }
    // Any other token implies the head, even in a page that has none, so headElement is set by the
    // time "after head" is reached. The token is then processed again inside the head.
    headElement = insertHtmlElement(Tag::Head);
    mode = InsertionMode::InHead;
    dispatch(t);
}

// 13.2.6.4.4 The "in head" insertion mode
void TreeBuilder::inHeadMode(Token& t) {
    switch (t.kind) {
    case K::Character:
        if (insertLeadingWhitespace(t)) return;
        break;
    case K::Comment: insertComment(t.data); return;
    case K::Doctype: return;
    case K::StartTag:
        switch (t.tag) {
        case Tag::Html: inBodyMode(t); return;
        case Tag::Base:
        case Tag::Basefont:
        case Tag::Bgsound:
        case Tag::Link:
        case Tag::Meta:
            // These elements have no content. insertElement leaves the element on the stack, so
            // without the pop the tokens that follow would become its children.
            insertElement(t);
            pop();
            return;
        case Tag::Title: parseRawText(t, TokenizerState::RCDATA); return;
        case Tag::Noscript:  // the scripting flag is set
        case Tag::Noframes:
        case Tag::Style: parseRawText(t, TokenizerState::RAWTEXT); return;
        case Tag::Script: parseRawText(t, TokenizerState::ScriptData); return;
        case Tag::Template: startTemplate(t); return;
        case Tag::Head: return;
        default: break;
        }
        break;
    case K::EndTag:
        if (t.tag == Tag::Head) {
            pop();
            mode = InsertionMode::AfterHead;
            return;
        }
        if (t.tag == Tag::Template) {
            endTemplate();
            return;
        }
        if (!isOneOf(t.tag, {Tag::Body, Tag::Html, Tag::Br})) return;
        break;
    default: break;
    }
    // The other modes call this function only with tags that return above, so this pop is reached
    // in "in head" itself, where the head is the current node. A mode that borrows the function
    // for a further tag must keep to that, or the pop takes one of its own elements.
    pop();
    mode = InsertionMode::AfterHead;
    dispatch(t);
}

// 13.2.6.4.5 The "in head noscript" insertion mode is never entered: with
// the scripting flag set, <noscript> in head is raw text (see "in head").

// 13.2.6.4.6 The "after head" insertion mode
void TreeBuilder::afterHeadMode(Token& t) {
    switch (t.kind) {
    case K::Character:
        if (insertLeadingWhitespace(t)) return;
        break;
    case K::Comment: insertComment(t.data); return;
    case K::Doctype: return;
    case K::StartTag:
        switch (t.tag) {
        case Tag::Html: inBodyMode(t); return;
        case Tag::Body:
            insertElement(t);
            // An explicit body tag rules out a later frameset, while the implied body at the end
            // of this function leaves the flag as it is.
            framesetOk = false;
            mode = InsertionMode::InBody;
            return;
        case Tag::Frameset:
            insertElement(t);
            mode = InsertionMode::InFrameset;
            return;
        case Tag::Base:
        case Tag::Basefont:
        case Tag::Bgsound:
        case Tag::Link:
        case Tag::Meta:
        case Tag::Noframes:
        case Tag::Script:
        case Tag::Style:
        case Tag::Template:
        case Tag::Title: {
            Node* head = headElement;
            // Metadata after </head> still belongs in the head, so the closed head goes back on
            // the stack for this one token and becomes the parent of what inHeadMode inserts.
            push(head);
            inHeadMode(t);
            // The head is removed by identity, not popped: a title, script, style or template has
            // put its own element above it. For a title the stack goes from html, head, title to
            // html, title, and the title's text still finds its element on top.
            removeFromStack(head);
            return;
        }
        case Tag::Head: return;
        default: break;
        }
        break;
    case K::EndTag:
        if (t.tag == Tag::Template) {
            // The head is not pushed for this one, since an end tag inserts nothing: endTemplate
            // works on whatever template is on the stack.
            inHeadMode(t);
            return;
        }
        if (!isOneOf(t.tag, {Tag::Body, Tag::Html, Tag::Br})) return;
        break;
    default: break;
    }
    // framesetOk keeps its value, so a frameset tag can still replace this implied body as long as
    // only harmless content came before it: a lone <div> does not prevent it, while text other
    // than white space does.
    insertHtmlElement(Tag::Body);
    mode = InsertionMode::InBody;
    dispatch(t);
}

// ---------------------------------------------------------------- in body

// 13.2.6.4.7 "in body": character tokens.
namespace {
[[gnu::always_inline]] inline void inBodyCharacterPiece(TreeBuilder& b, std::string_view piece) {
    // An empty piece must not get as far as the next line: it would reopen formatting elements
    // with no text to put in them.
    if (piece.empty()) return;
    // The formatting elements are reopened first, as that changes the current node and the text
    // belongs inside them. In <p><b>x</p>y the y goes into a new b.
    b.reconstructActiveFormattingElements();
    // Before the insertion, which reads no flag: that call comes last, and
    // jumps instead of returning here.
    if (b.framesetOk && hasNonWhitespace(piece)) b.framesetOk = false;
    b.insertCharacters(piece);
}

// U+0000 is dropped: the pieces between go in one by one.
[[gnu::noinline]] void inBodyCharactersAroundNul(TreeBuilder& b, std::string_view text) {
    while (!text.empty()) {
        const std::size_t nul = text.find('\0');
        // When no U+0000 is left, nul is npos and the piece is all the remaining text. "ab",
        // U+0000, "cd" goes in as "ab" and "cd"; two U+0000 in a row give an empty piece, which is
        // passed over.
        inBodyCharacterPiece(b, text.substr(0, nul));
        if (nul == std::string_view::npos) break;
        text.remove_prefix(nul + 1);
    }
}
}  // namespace

// A run without U+0000, nearly every one, is one piece: no loop, and none
// of the loop's register saves.
void TreeBuilder::inBodyCharacters(std::string_view text, bool mayHoldNul) {
    if (mayHoldNul)
        inBodyCharactersAroundNul(*this, text);
    else
        inBodyCharacterPiece(*this, text);
}

// 13.2.6.4.7 The "in body" insertion mode
void TreeBuilder::inBodyMode(Token& t) {
    switch (t.kind) {
    case K::Character: inBodyCharacters(t.data, t.hasNul); return;
    case K::Comment: insertComment(t.data); return;
    case K::Doctype: return;
    case K::StartTag: inBodyStartTag(t); return;
    case K::EndTag: inBodyEndTag(t); return;
    case K::EndOfFile:
        // Open templates are unwound before the parse ends: inTemplateMode closes one and
        // dispatches the same token again, until none is left and the parse is stopped.
        if (!templateModes.empty())
            inTemplateMode(t);
        else
            stopped = true;
        return;
    }
}

// 13.2.6.4.7 "in body": start tags. The tags most pages are made of take
// their steps here; every other case, and an <a> while one is open, goes to
// inBodyOtherStartTag, out of line: its cases copy tokens and walk the
// stack, and their register saves and frame would be paid for every tag.
void TreeBuilder::inBodyStartTag(Token& t) {
    switch (t.tag) {
    case Tag::Address:
    case Tag::Article:
    case Tag::Aside:
    case Tag::Blockquote:
    case Tag::Center:
    case Tag::Details:
    case Tag::Dialog:
    case Tag::Dir:
    case Tag::Div:
    case Tag::Dl:
    case Tag::Fieldset:
    case Tag::Figcaption:
    case Tag::Figure:
    case Tag::Footer:
    case Tag::Header:
    case Tag::Hgroup:
    case Tag::Main:
    case Tag::Menu:
    case Tag::Nav:
    case Tag::Ol:
    case Tag::P:
    case Tag::Search:
    case Tag::Section:
    case Tag::Summary:
    case Tag::Ul:
        // A paragraph cannot hold these elements, so its end tag is implied: <p>a<div>b makes the
        // div a sibling of the p. The button scope keeps a p outside an enclosing button from
        // being closed.
        if (inButtonScope(Tag::P)) closePElement();
        insertElement(t);
        return;
    case Tag::A:
        // The break leaves the switch and reaches inBodyOtherStartTag, which closes the open a
        // before it inserts this one.
        if (formattingElementAfterLastMarker(Tag::A)) break;
        reconstructActiveFormattingElements();
        pushFormatting(insertElement(t));
        return;
    case Tag::B:
    case Tag::Big:
    case Tag::Code:
    case Tag::Em:
    case Tag::Font:
    case Tag::I:
    case Tag::S:
    case Tag::Small:
    case Tag::Strike:
    case Tag::Strong:
    case Tag::Tt:
    case Tag::U:
        // The order of the three steps matters: the older formatting elements are reopened, the
        // new one is inserted inside them, and only then does it join the list as its newest
        // entry. The list thus keeps the order in which the elements nest.
        reconstructActiveFormattingElements();
        pushFormatting(insertElement(t));
        return;
    case Tag::Area:
    case Tag::Br:
    case Tag::Embed:
    case Tag::Img:
    case Tag::Keygen:
    case Tag::Wbr:
        reconstructActiveFormattingElements();
        insertElement(t);
        pop();
        framesetOk = false;
        return;
    // Among "any other start tag" (the default of inBodyOtherStartTag).
    case Tag::Unknown:
    case Tag::Span:
    case Tag::Sub:
    case Tag::Sup:
        reconstructActiveFormattingElements();
        insertElement(t);
        return;
    default: break;
    }
    inBodyOtherStartTag(t);
}

void TreeBuilder::inBodyOtherStartTag(Token& t) {
    switch (t.tag) {
    case Tag::Html:
        // The html element is at the bottom of the stack whichever mode the tag came from. Inside
        // a template the tag is dropped, so that template content does not alter the document's
        // root.
        if (!hasTemplateOnStack()) mergeAttributes(openElements.front(), t);
        return;
    case Tag::Base:
    case Tag::Basefont:
    case Tag::Bgsound:
    case Tag::Link:
    case Tag::Meta:
    case Tag::Noframes:
    case Tag::Script:
    case Tag::Style:
    case Tag::Template:
    case Tag::Title: inHeadMode(t); return;
    case Tag::Body:
        // The body, when there is one, is the second element on the stack. The size test has to
        // come before the index, since the stack may hold the html element alone, and a frameset
        // page has another element in that place.
        if (openElements.size() < 2 || !isHtml(openElements[1], Tag::Body) || hasTemplateOnStack()) return;
        framesetOk = false;
        mergeAttributes(openElements[1], t);
        return;
    case Tag::Frameset:
        if (openElements.size() < 2 || !isHtml(openElements[1], Tag::Body) || !framesetOk) return;
        // The body is taken out of the tree while openElements[1] still points to it; popTo(1)
        // then leaves only the html element on the stack. The frameset therefore takes the place
        // of the body, and what the body held goes with it.
        detach(openElements[1]);
        popTo(1);
        insertElement(t);
        mode = InsertionMode::InFrameset;
        return;
    case Tag::H1:
    case Tag::H2:
    case Tag::H3:
    case Tag::H4:
    case Tag::H5:
    case Tag::H6: {
        if (inButtonScope(Tag::P)) closePElement();
        // Only the current node is tested, so headings are kept apart just when they touch:
        // <h1>a<h2>b gives two siblings, while in <h1><b>a<h2>b the current node is the b and the
        // h2 nests inside it.
        const Node* current = currentNode();
        if (current->ns == Namespace::HTML &&
            isOneOf(current->tag, {Tag::H1, Tag::H2, Tag::H3, Tag::H4, Tag::H5, Tag::H6}))
            pop();
        insertElement(t);
        return;
    }
    case Tag::Pre:
    case Tag::Listing:
        if (inButtonScope(Tag::P)) closePElement();
        insertElement(t);
        skipNextNewline = true;
        framesetOk = false;
        return;
    case Tag::Form: {
        bool templateOpen = hasTemplateOnStack();
        // Forms do not nest: while formElement is set, another form tag is dropped and its content
        // goes on in the open form. In a template the tag is accepted and formElement left alone,
        // so template content cannot disturb the form outside.
        if (formElement && !templateOpen) return;
        if (inButtonScope(Tag::P)) closePElement();
        Node* form = insertElement(t);
        if (!templateOpen) formElement = form;
        return;
    }
    case Tag::Li:
    case Tag::Dd:
    case Tag::Dt: {
        framesetOk = false;
        // The walk goes from the newest element down and looks for an item to close. In
        // <ul><li><div><li> it passes the div, finds the li, pops both and puts the new li beside
        // the first. In <ul><li><ul><li> it meets the inner ul, which is special, and stops, so
        // the lists nest.
        for (std::size_t i = openElements.size(); i-- > 0;) {
            Node* node = openElements[i];
            Tag closes = Tag::Unknown;
            if (t.tag == Tag::Li && isHtml(node, Tag::Li)) closes = Tag::Li;
            // dt and dd close each other, so the tag to close is taken from the element found and
            // not from the token: a <dt> after an open dd pops the dd.
            if (t.tag != Tag::Li && (isHtml(node, Tag::Dd) || isHtml(node, Tag::Dt))) closes = node->tag;
            if (closes != Tag::Unknown) {
                generateImpliedEndTags(closes);
                popUntil(closes);
                break;
            }
            // Special elements bound the search, apart from address, div and p, which may lie
            // between an item and the next one. Without the exceptions an unclosed div in an item
            // would make the next item its child.
            if (isSpecial(node) && !isHtml(node, Tag::Address) && !isHtml(node, Tag::Div) && !isHtml(node, Tag::P))
                break;
        }
        if (inButtonScope(Tag::P)) closePElement();
        insertElement(t);
        return;
    }
    case Tag::Plaintext:
        if (inButtonScope(Tag::P)) closePElement();
        insertElement(t);
        // The insertion mode stays as it is. The tokenizer has no way out of this state, so the
        // rest of the input arrives as characters.
        tokenizer.setState(TokenizerState::PLAINTEXT);
        return;
    case Tag::Button:
        // Buttons do not nest: an open one is closed with everything inside it before the new one
        // is inserted.
        if (inScope(Tag::Button)) {
            generateImpliedEndTags();
            popUntil(Tag::Button);
        }
        reconstructActiveFormattingElements();
        insertElement(t);
        framesetOk = false;
        return;
    case Tag::A:
        if (Node* open = formattingElementAfterLastMarker(Tag::A)) {
            // The open a is closed as if </a> had been read. The end tag is a copy, because t is
            // still needed as the start tag for the insertion; the copy keeps the tag and name, by
            // which the steps for end tags find the element.
            Token end = t;
            end.kind = K::EndTag;
            if (!runAdoptionAgency(end)) inBodyAnyOtherEndTag(end);
            // The adoption agency may have left the old element in the list or on the stack, for
            // instance when it is out of scope. Both must lose it before the next line, which
            // would otherwise open it again around the new a.
            removeFromFormatting(open);
            removeFromStack(open);
        }
        reconstructActiveFormattingElements();
        pushFormatting(insertElement(t));
        return;
    case Tag::Nobr:
        // The reopening comes before the scope test because it may itself put a nobr from the list
        // back on the stack. It is repeated after the adoption agency, which changes both the
        // stack and the list.
        reconstructActiveFormattingElements();
        if (inScope(Tag::Nobr)) {
            Token end = t;
            end.kind = K::EndTag;
            if (!runAdoptionAgency(end)) inBodyAnyOtherEndTag(end);
            reconstructActiveFormattingElements();
        }
        pushFormatting(insertElement(t));
        return;
    case Tag::Applet:
    case Tag::Marquee:
    case Tag::Object:
        reconstructActiveFormattingElements();
        insertElement(t);
        // The marker goes in after the reopening, so elements from outside are in force around
        // this one but are not opened again inside it. The matching end tag clears the list back
        // to the marker.
        pushMarker();
        framesetOk = false;
        return;
    case Tag::Table:
        // In quirks mode a table does not end a paragraph: <p><table> nests the table in the p,
        // and in the other two modes it makes them siblings.
        if (documentMode != DocumentMode::Quirks && inButtonScope(Tag::P)) closePElement();
        insertElement(t);
        framesetOk = false;
        mode = InsertionMode::InTable;
        return;
    case Tag::Input:
        // An input cannot be in a select, so the select and everything open inside it are closed
        // and the input comes after it.
        if (inScope(Tag::Select)) popUntil(Tag::Select);
        reconstructActiveFormattingElements();
        insertElement(t);
        pop();
        if (!isHiddenInput(t)) framesetOk = false;
        return;
    case Tag::Param:
    case Tag::Source:
    case Tag::Track:
        insertElement(t);
        pop();
        return;
    case Tag::Hr:
        if (inButtonScope(Tag::P)) closePElement();
        // Inside a select, an hr ends the open option and optgroup, so that it becomes a separator
        // among them and not part of an option's content.
        if (inScope(Tag::Select)) generateImpliedEndTags();
        insertElement(t);
        pop();
        framesetOk = false;
        return;
    case Tag::Image:
        // The token is rewritten and sent round again as img. The name has to change along with
        // the tag, because the element gets its name from the token.
        t.tag = Tag::Img;
        t.name = tagName(Tag::Img);
        inBodyStartTag(t);
        return;
    case Tag::Textarea:
        insertElement(t);
        // These are the steps of parseRawText with the newline flag added. As there, originalMode
        // has to be set before mode.
        skipNextNewline = true;
        tokenizer.setState(TokenizerState::RCDATA);
        tokenizer.setLastStartTag(t.name);
        originalMode = mode;
        framesetOk = false;
        mode = InsertionMode::Text;
        return;
    case Tag::Xmp:
        if (inButtonScope(Tag::P)) closePElement();
        reconstructActiveFormattingElements();
        framesetOk = false;
        parseRawText(t, TokenizerState::RAWTEXT);
        return;
    case Tag::Iframe:
        framesetOk = false;
        parseRawText(t, TokenizerState::RAWTEXT);
        return;
    case Tag::Noembed:
    case Tag::Noscript: parseRawText(t, TokenizerState::RAWTEXT); return;
    case Tag::Select:
        // A select tag inside an open select acts as its end tag: it closes the select and inserts
        // nothing.
        if (inScope(Tag::Select)) {
            popUntil(Tag::Select);
            return;
        }
        reconstructActiveFormattingElements();
        insertElement(t);
        framesetOk = false;
        return;
    case Tag::Option:
    case Tag::Optgroup:
        // In a select, a new option ends the open option but keeps the optgroup:
        // <optgroup><option>a<option>b puts both options in the group. A new optgroup ends both,
        // Tag::Unknown meaning no exception. Outside a select only an option that is the current
        // node is closed.
        if (inScope(Tag::Select))
            generateImpliedEndTags(t.tag == Tag::Option ? Tag::Optgroup : Tag::Unknown);
        else if (isHtml(currentNode(), Tag::Option))
            pop();
        reconstructActiveFormattingElements();
        insertElement(t);
        return;
    case Tag::Rb:
    case Tag::Rtc:
        if (inScope(Tag::Ruby)) generateImpliedEndTags();
        insertElement(t);
        return;
    case Tag::Rp:
    case Tag::Rt:
        // The rtc is the exception, so it stays open and gathers what follows: in
        // <ruby><rtc><rt>a<rt>b both rt elements are children of the rtc. For rb and rtc above
        // there is no exception, and an open rtc ends.
        if (inScope(Tag::Ruby)) generateImpliedEndTags(Tag::Rtc);
        insertElement(t);
        return;
    case Tag::Math:
    case Tag::Svg:
        reconstructActiveFormattingElements();
        insertForeignElement(t, t.tag == Tag::Math ? Namespace::MathML : Namespace::SVG);
        // For a foreign element the slash counts: <svg/> is closed at once. The HTML cases here do
        // not look at it, so a <div/> stays open.
        if (t.selfClosing) pop();
        return;
    // Parts of a table or frameset outside their own modes: the tag is dropped and the content
    // after it stays, so a stray <td>x leaves just the x.
    case Tag::Caption:
    case Tag::Col:
    case Tag::Colgroup:
    case Tag::Frame:
    case Tag::Head:
    case Tag::Tbody:
    case Tag::Td:
    case Tag::Tfoot:
    case Tag::Th:
    case Tag::Thead:
    case Tag::Tr: return;
    default:
        reconstructActiveFormattingElements();
        insertElement(t);
        return;
    }
}

// 13.2.6.4.7 "in body": end tags.
void TreeBuilder::inBodyEndTag(Token& t) {
    // Nearly every end tag closes the current node.
    Node* current = currentElement();
    if (isHtmlElement(*current, t.tag)) {
        if (kEndTagPopsCurrentNode[static_cast<std::size_t>(t.tag)]) {
            pop();
            return;
        }
        // Only formatting elements enter the list, so the tag is one that
        // runs the adoption agency: its shortcut for the newest entry of the
        // list, taken without the call.
        if (!formatting.empty() && formatting.back() == current) {
            pop();
            formatting.pop_back();
            return;
        }
    }
    switch (t.tag) {
    case Tag::Template: inHeadMode(t); return;
    case Tag::Body:
        // The body is not popped. Content after </body> sends afterBodyMode back to "in body",
        // where the body is still on the stack to take it.
        if (inScope(Tag::Body)) mode = InsertionMode::AfterBody;
        return;
    case Tag::Html:
        if (!inScope(Tag::Body)) return;
        mode = InsertionMode::AfterBody;
        // The token is used twice: this mode acts as if </body> had come, and afterBodyMode then
        // takes the same </html> and moves to AfterAfterBody.
        dispatch(t);
        return;
    case Tag::Address:
    case Tag::Article:
    case Tag::Aside:
    case Tag::Blockquote:
    case Tag::Button:
    case Tag::Center:
    case Tag::Details:
    case Tag::Dialog:
    case Tag::Dir:
    case Tag::Div:
    case Tag::Dl:
    case Tag::Fieldset:
    case Tag::Figcaption:
    case Tag::Figure:
    case Tag::Footer:
    case Tag::Header:
    case Tag::Hgroup:
    case Tag::Listing:
    case Tag::Main:
    case Tag::Menu:
    case Tag::Nav:
    case Tag::Ol:
    case Tag::Pre:
    case Tag::Search:
    case Tag::Section:
    case Tag::Summary:
    case Tag::Ul:
        // With no such element in scope the tag is dropped. Otherwise everything above the element
        // goes with it: in <div><p>x</div> the p is closed as implied and then the div is popped,
        // and elements left open by mistake are popped on the way.
        if (!inScope(t.tag)) return;
        generateImpliedEndTags();
        popUntil(t.tag);
        return;
    case Tag::Select:
        if (inScope(Tag::Select)) popUntil(Tag::Select);
        return;
    case Tag::Form:
        if (!hasTemplateOnStack()) {
            // The pointer is cleared even if the form is no longer in scope, so that a later form
            // tag is accepted again.
            Node* node = formElement;
            formElement = nullptr;
            if (!node || !nodeInScope(node)) return;
            generateImpliedEndTags();
            // Only the form is taken out; elements opened inside it stay open. In
            // <form><div></form>x the stack keeps the div, and the x goes into it, still below the
            // form in the tree. Popping until the form would close the div too.
            removeFromStack(node);
        } else {
            if (!inScope(Tag::Form)) return;
            generateImpliedEndTags();
            popUntil(Tag::Form);
        }
        return;
    case Tag::P:
        // A </p> with no paragraph open makes an empty p, which the next line closes at once.
        if (!inButtonScope(Tag::P)) insertHtmlElement(Tag::P);
        closePElement();
        return;
    case Tag::Li:
        if (!inListItemScope(Tag::Li)) return;
        generateImpliedEndTags(Tag::Li);
        popUntil(Tag::Li);
        return;
    case Tag::Dd:
    case Tag::Dt:
        if (!inScope(t.tag)) return;
        generateImpliedEndTags(t.tag);
        popUntil(t.tag);
        return;
    case Tag::H1:
    case Tag::H2:
    case Tag::H3:
    case Tag::H4:
    case Tag::H5:
    case Tag::H6:
        if (!headingInScope()) return;
        // The end tag of any heading closes whichever heading is open: </h2> ends an h1. So both
        // the scope test and the pops take all six tags.
        generateImpliedEndTags();
        popUntilOneOf({Tag::H1, Tag::H2, Tag::H3, Tag::H4, Tag::H5, Tag::H6});
        return;
    case Tag::A:
    case Tag::B:
    case Tag::Big:
    case Tag::Code:
    case Tag::Em:
    case Tag::Font:
    case Tag::I:
    case Tag::Nobr:
    case Tag::S:
    case Tag::Small:
    case Tag::Strike:
    case Tag::Strong:
    case Tag::Tt:
    case Tag::U:
        if (!runAdoptionAgency(t)) inBodyAnyOtherEndTag(t);
        return;
    case Tag::Applet:
    case Tag::Marquee:
    case Tag::Object:
        if (!inScope(t.tag)) return;
        generateImpliedEndTags();
        popUntil(t.tag);
        // The marker pushed by the start tag goes, along with the formatting entries made inside
        // the element; otherwise those would be reopened after it.
        clearFormattingToLastMarker();
        return;
    case Tag::Br:
        reconstructActiveFormattingElements();
        // </br> acts like <br>, but the element is made from the tag alone, so nothing written in
        // the end tag reaches it.
        insertHtmlElement(Tag::Br);
        pop();
        framesetOk = false;
        return;
    default: inBodyAnyOtherEndTag(t); return;
    }
}

// 13.2.6.4.7 "in body": any other end tag.
void TreeBuilder::inBodyAnyOtherEndTag(const Token& t) {
    for (std::size_t i = openElements.size(); i-- > 0;) {
        Node* node = openElements[i];
        // The names are compared, not the tags, because all elements unknown to the tag table
        // share Tag::Unknown. Two different custom elements would otherwise close each other.
        if (node->ns == Namespace::HTML && node->name() == t.name) {
            generateImpliedEndTags(t.tag);
            popUntilNode(node);
            return;
        }
        // A special element shields what is outside it: in <span><div></span> the walk meets the
        // div and drops the end tag, so the span stays open.
        if (isSpecial(node)) return;
    }
}

// ---------------------------------------------------------------- text

// 13.2.6.4.8 The "text" insertion mode
void TreeBuilder::textMode(Token& t) {
    switch (t.kind) {
    // The text goes into the element unchanged: no formatting elements are reopened, and
    // framesetOk is left as it is.
    case K::Character: insertCharacters(t.data); return;
    case K::EndOfFile:
        pop();
        // The element is closed as if its end tag had come, and the end of the input is then
        // handled by the mode that was interrupted, which may have templates to unwind.
        mode = originalMode;
        dispatch(t);
        return;
    case K::EndTag:
        // The name is not checked: the raw text element is the current node, and the tokenizer
        // turns other end tags in such text into characters.
        pop();
        mode = originalMode;
        return;
    default: return;
    }
}

// ---------------------------------------------------------------- tables

// 13.2.6.4.9 "in table": anything else (foster parenting on).
void TreeBuilder::inTableAnythingElse(Token& t) {
    // The flag is on for this one token only. In-body insertions then land before the table
    // instead of in it: <table><b>x puts the b ahead of the table. Left on, it would also move the
    // rows and cells that follow.
    fosterParenting = true;
    inBodyMode(t);
    fosterParenting = false;
}

// 13.2.6.4.9 The "in table" insertion mode
void TreeBuilder::inTableMode(Token& t) {
    switch (t.kind) {
    case K::Character: {
        const Node* current = currentNode();
        // Text right inside the table's own structure is collected first, since where it goes
        // depends on the whole run. If the current node is something else, such as a b moved
        // before the table, the text goes by the in-body rules at once.
        if (current->ns == Namespace::HTML &&
            isOneOf(current->tag, {Tag::Table, Tag::Tbody, Tag::Template, Tag::Tfoot, Tag::Thead, Tag::Tr})) {
            pendingTableText.clear();
            pendingTableTextHasNonSpace = false;
            // The mode may be InTable, InTableBody or InRow, as the last two pass what they do not
            // handle to this function. The one in force has to come back after the text.
            originalMode = mode;
            mode = InsertionMode::InTableText;
            dispatch(t);
            return;
        }
        break;
    }
    case K::Comment: insertComment(t.data); return;
    case K::Doctype: return;
    case K::StartTag:
        switch (t.tag) {
        case Tag::Caption:
            clearStackBackTo({Tag::Table, Tag::Template, Tag::Html});
            pushMarker();
            insertElement(t);
            mode = InsertionMode::InCaption;
            return;
        case Tag::Colgroup:
            clearStackBackTo({Tag::Table, Tag::Template, Tag::Html});
            insertElement(t);
            mode = InsertionMode::InColumnGroup;
            return;
        case Tag::Col:
            clearStackBackTo({Tag::Table, Tag::Template, Tag::Html});
            insertHtmlElement(Tag::Colgroup);
            mode = InsertionMode::InColumnGroup;
            dispatch(t);
            return;
        case Tag::Tbody:
        case Tag::Tfoot:
        case Tag::Thead:
            clearStackBackTo({Tag::Table, Tag::Template, Tag::Html});
            insertElement(t);
            mode = InsertionMode::InTableBody;
            return;
        case Tag::Td:
        case Tag::Th:
        case Tag::Tr:
            clearStackBackTo({Tag::Table, Tag::Template, Tag::Html});
            // Missing levels are filled in one at a time. For <table><td> this mode adds the
            // tbody, inTableBodyMode the tr, and inRowMode inserts the td, with the same token
            // dispatched at each step.
            insertHtmlElement(Tag::Tbody);
            mode = InsertionMode::InTableBody;
            dispatch(t);
            return;
        case Tag::Table:
            if (!inTableScope(Tag::Table)) return;
            popUntil(Tag::Table);
            resetInsertionMode();
            // A table tag directly inside a table closes the open one and is then processed again
            // in the mode that surrounds it, so <table><table> gives two siblings.
            dispatch(t);
            return;
        case Tag::Style:
        case Tag::Script:
        case Tag::Template: inHeadMode(t); return;
        case Tag::Input:
            // A hidden input shows nothing and may stay in the table; any other leaves the switch
            // and is put before the table.
            if (!isHiddenInput(t)) break;
            insertElement(t);
            pop();
            return;
        case Tag::Form:
            if (hasTemplateOnStack() || formElement) return;
            // The form is closed at once and stays empty, since it cannot enclose rows.
            // formElement still points to it, which turns away further form tags until a </form>
            // clears it.
            formElement = insertElement(t);
            pop();
            return;
        default: break;
        }
        break;
    case K::EndTag:
        switch (t.tag) {
        case Tag::Table:
            if (!inTableScope(Tag::Table)) return;
            popUntil(Tag::Table);
            resetInsertionMode();
            return;
        case Tag::Body:
        case Tag::Caption:
        case Tag::Col:
        case Tag::Colgroup:
        case Tag::Html:
        case Tag::Tbody:
        case Tag::Td:
        case Tag::Tfoot:
        case Tag::Th:
        case Tag::Thead:
        case Tag::Tr: return;
        case Tag::Template: inHeadMode(t); return;
        default: break;
        }
        break;
    case K::EndOfFile: inBodyMode(t); return;
    }
    inTableAnythingElse(t);
}

// 13.2.6.4.10 The "in table text" insertion mode
void TreeBuilder::inTableTextMode(Token& t) {
    if (t.kind == K::Character) {
        std::string_view text = t.data;
        while (!text.empty()) {
            std::size_t nul = text.find('\0');
            std::string_view piece = text.substr(0, nul);
            if (!piece.empty()) {
                // The pieces are views into the token's characters, not copies, so those bytes
                // have to last until flushPendingTableText has run.
                pendingTableText.push_back(piece);
                if (!pendingTableTextHasNonSpace && hasNonWhitespace(piece)) pendingTableTextHasNonSpace = true;
            }
            if (nul == std::string_view::npos) break;
            text.remove_prefix(nul + 1);
        }
        return;
    }
    // The first token that is not text ends the run. The text must go in before the token is
    // processed, or it would land after an element that it preceded.
    flushPendingTableText();
    mode = originalMode;
    dispatch(t);
}

// 13.2.6.4.10 "in table text": anything else, the pending table character
// tokens.
void TreeBuilder::flushPendingTableText() {
    // One character other than white space moves the whole run out of the table, the white space
    // included, so its order is kept: in <table> x both the space and the x go before the table. A
    // run of white space alone stays in the table.
    if (pendingTableTextHasNonSpace) {
        for (std::string_view piece : pendingTableText) {
            fosterParenting = true;
            inBodyCharacters(piece);
            fosterParenting = false;
        }
    } else {
        for (std::string_view piece : pendingTableText) insertCharacters(piece);
    }
    pendingTableText.clear();
    pendingTableTextHasNonSpace = false;
}

// 13.2.6.4.11 The "in caption" insertion mode
void TreeBuilder::inCaptionMode(Token& t) {
    bool closesCaption = endTag(t, Tag::Caption);
    // These tags end the caption but belong to the table around it, so after the caption is closed
    // they are dispatched again in InTable. A </caption> does only the closing.
    bool closesAndReprocesses = startTagIn(t, {Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Tbody, Tag::Td, Tag::Tfoot,
                                               Tag::Th, Tag::Thead, Tag::Tr}) ||
                                endTag(t, Tag::Table);
    if (closesCaption || closesAndReprocesses) {
        if (!inTableScope(Tag::Caption)) return;
        generateImpliedEndTags();
        popUntil(Tag::Caption);
        // This takes the marker that inTableMode pushed with the caption, so that formatting left
        // open in the caption does not continue in the cells.
        clearFormattingToLastMarker();
        mode = InsertionMode::InTable;
        if (closesAndReprocesses) dispatch(t);
        return;
    }
    if (endTagIn(t, {Tag::Body, Tag::Col, Tag::Colgroup, Tag::Html, Tag::Tbody, Tag::Td, Tag::Tfoot, Tag::Th,
                     Tag::Thead, Tag::Tr}))
        return;
    inBodyMode(t);
}

// 13.2.6.4.12 The "in column group" insertion mode
void TreeBuilder::inColumnGroupMode(Token& t) {
    switch (t.kind) {
    case K::Character:
        if (insertLeadingWhitespace(t)) return;
        break;
    case K::Comment: insertComment(t.data); return;
    case K::Doctype: return;
    case K::StartTag:
        if (t.tag == Tag::Html) {
            inBodyMode(t);
            return;
        }
        if (t.tag == Tag::Col) {
            insertElement(t);
            pop();
            return;
        }
        if (t.tag == Tag::Template) {
            inHeadMode(t);
            return;
        }
        break;
    case K::EndTag:
        if (t.tag == Tag::Colgroup) {
            // The current node need not be a colgroup: inTemplateMode enters this mode for a col
            // directly inside a template. Popping there would take the template.
            if (!isHtml(currentNode(), Tag::Colgroup)) return;
            pop();
            mode = InsertionMode::InTable;
            return;
        }
        if (t.tag == Tag::Col) return;
        if (t.tag == Tag::Template) {
            inHeadMode(t);
            return;
        }
        break;
    case K::EndOfFile: inBodyMode(t); return;
    }
    if (!isHtml(currentNode(), Tag::Colgroup)) {
        // Each character is its own token here: white space is inserted,
        // everything else dropped.
        if (t.kind == K::Character) {
            std::string kept;
            for (char c : t.data)
                if (isWhitespace(c)) kept.push_back(c);
            // `kept` ends with this block, so its characters are copied into the arena, where the
            // tree's text can go on pointing to them.
            insertCharacters(arena.copy(kept));
        }
        return;
    }
    // Anything else ends the colgroup, which is known by now to be the current node, and is
    // processed again by the table.
    pop();
    mode = InsertionMode::InTable;
    dispatch(t);
}

// 13.2.6.4.13 The "in table body" insertion mode
void TreeBuilder::inTableBodyMode(Token& t) {
    if (startTag(t, Tag::Tr)) {
        clearStackBackTo({Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Template, Tag::Html});
        insertElement(t);
        mode = InsertionMode::InRow;
        return;
    }
    if (startTagIn(t, {Tag::Th, Tag::Td})) {
        clearStackBackTo({Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Template, Tag::Html});
        insertHtmlElement(Tag::Tr);
        mode = InsertionMode::InRow;
        dispatch(t);
        return;
    }
    if (endTagIn(t, {Tag::Tbody, Tag::Tfoot, Tag::Thead})) {
        // The scope test has to pass first. Without an open section the stack would be cleared
        // back to a template or the html element, and the pop after it would remove that.
        if (!inTableScope(t.tag)) return;
        clearStackBackTo({Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Template, Tag::Html});
        pop();
        mode = InsertionMode::InTable;
        return;
    }
    if (startTagIn(t, {Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Tbody, Tag::Tfoot, Tag::Thead}) ||
        endTag(t, Tag::Table)) {
        // Any of the three sections will do, as the token ends whichever is open. If there is
        // none, as in a template, it is dropped.
        if (!inTableScope(Tag::Tbody) && !inTableScope(Tag::Thead) && !inTableScope(Tag::Tfoot)) return;
        clearStackBackTo({Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Template, Tag::Html});
        pop();
        mode = InsertionMode::InTable;
        dispatch(t);
        return;
    }
    if (endTagIn(t, {Tag::Body, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Html, Tag::Td, Tag::Th, Tag::Tr})) return;
    inTableMode(t);
}

// 13.2.6.4.14 The "in row" insertion mode
void TreeBuilder::inRowMode(Token& t) {
    // Callers must have found a tr in table scope. Otherwise the clearing stops at a template or
    // the html element, and the pop takes that instead of a row.
    auto closeRow = [this] {
        clearStackBackTo({Tag::Tr, Tag::Template, Tag::Html});
        pop();
        mode = InsertionMode::InTableBody;
    };
    if (startTagIn(t, {Tag::Th, Tag::Td})) {
        clearStackBackTo({Tag::Tr, Tag::Template, Tag::Html});
        insertElement(t);
        mode = InsertionMode::InCell;
        // The marker belongs to the cell, and each way of closing a cell clears the list back to
        // it. So a b left open in one cell does not go on in the next.
        pushMarker();
        return;
    }
    if (endTag(t, Tag::Tr)) {
        if (inTableScope(Tag::Tr)) closeRow();
        return;
    }
    if (startTagIn(t, {Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Tr}) ||
        endTag(t, Tag::Table)) {
        if (!inTableScope(Tag::Tr)) return;
        // For a second <tr> the open row is closed, the mode becomes InTableBody, and the same
        // token opens the new row there.
        closeRow();
        dispatch(t);
        return;
    }
    if (endTagIn(t, {Tag::Tbody, Tag::Tfoot, Tag::Thead})) {
        // The section named must be open as well as the row. A </thead> inside a tbody is dropped
        // and does not end the row.
        if (!inTableScope(t.tag) || !inTableScope(Tag::Tr)) return;
        closeRow();
        dispatch(t);
        return;
    }
    if (endTagIn(t, {Tag::Body, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Html, Tag::Td, Tag::Th})) return;
    inTableMode(t);
}

// 13.2.6.4.15 "in cell": close the cell.
void TreeBuilder::closeCell() {
    generateImpliedEndTags();
    // The callers know that a cell is open but not which kind, so either tag ends the popping.
    popUntilOneOf({Tag::Td, Tag::Th});
    clearFormattingToLastMarker();
    mode = InsertionMode::InRow;
}

// 13.2.6.4.15 The "in cell" insertion mode
void TreeBuilder::inCellMode(Token& t) {
    if (endTagIn(t, {Tag::Td, Tag::Th})) {
        if (!inTableScope(t.tag)) return;
        generateImpliedEndTags();
        popUntil(t.tag);
        clearFormattingToLastMarker();
        mode = InsertionMode::InRow;
        return;
    }
    if (startTagIn(t, {Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Tbody, Tag::Td, Tag::Tfoot, Tag::Th, Tag::Thead,
                       Tag::Tr})) {
        if (!inTableScope(Tag::Td) && !inTableScope(Tag::Th)) return;
        closeCell();
        dispatch(t);
        return;
    }
    if (endTagIn(t, {Tag::Body, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Html})) return;
    if (endTagIn(t, {Tag::Table, Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Tr})) {
        // A </table> in a cell unwinds level by level through dispatch: the cell is closed here,
        // the row by inRowMode, the section by inTableBodyMode, and the table by inTableMode. The
        // test comes first so that an end tag with no matching element leaves the cell open.
        if (!inTableScope(t.tag)) return;
        closeCell();
        dispatch(t);
        return;
    }
    inBodyMode(t);
}

// ---------------------------------------------------------------- template

// 13.2.6.4.18 The "in template" insertion mode
void TreeBuilder::inTemplateMode(Token& t) {
    auto switchTo = [&](InsertionMode m) {
        // The newest template's entry is replaced, not added to, so there is still one entry for
        // each open template. The first telling tag thus settles how the content is parsed: a <tr>
        // gives InTableBody, a <td> InRow.
        if (!templateModes.empty()) templateModes.pop_back();
        templateModes.push_back(m);
        mode = m;
        dispatch(t);
    };
    switch (t.kind) {
    case K::Character:
    case K::Comment:
    // Text and comments say nothing about the kind of content, so the mode stays InTemplate and a
    // later tag can still choose.
    case K::Doctype: inBodyMode(t); return;
    case K::StartTag:
        switch (t.tag) {
        case Tag::Base:
        case Tag::Basefont:
        case Tag::Bgsound:
        case Tag::Link:
        case Tag::Meta:
        case Tag::Noframes:
        case Tag::Script:
        case Tag::Style:
        case Tag::Template:
        case Tag::Title: inHeadMode(t); return;
        case Tag::Caption:
        case Tag::Colgroup:
        case Tag::Tbody:
        case Tag::Tfoot:
        case Tag::Thead: switchTo(InsertionMode::InTable); return;
        case Tag::Col: switchTo(InsertionMode::InColumnGroup); return;
        case Tag::Tr: switchTo(InsertionMode::InTableBody); return;
        case Tag::Td:
        case Tag::Th: switchTo(InsertionMode::InRow); return;
        default: switchTo(InsertionMode::InBody); return;
        }
    case K::EndTag:
        if (t.tag == Tag::Template) inHeadMode(t);
        return;
    case K::EndOfFile:
        // Each round closes one template and dispatches the token again. The stack gets shorter
        // every time, so the rounds end, with this test stopping the parse if no template is left.
        if (!hasTemplateOnStack()) {
            stopped = true;
            return;
        }
        popUntil(Tag::Template);
        clearFormattingToLastMarker();
        if (!templateModes.empty()) templateModes.pop_back();
        resetInsertionMode();
        dispatch(t);
        return;
    }
}

// ---------------------------------------------------------------- after body, frameset

// 13.2.6.4.19 The "after body" insertion mode
void TreeBuilder::afterBodyMode(Token& t) {
    switch (t.kind) {
    case K::Character: {
        std::size_t n = leadingWhitespace(t.data);
        // The white space goes into the body's content without leaving this mode. Only what is
        // left after it returns the parser to "in body", so a line break after </body> changes
        // nothing else.
        if (n > 0) inBodyCharacters(t.data.substr(0, n));
        t.data.remove_prefix(n);
        if (t.data.empty()) return;
        break;
    }
    // The comment goes to the end of the html element, after the body, although the body is still
    // on the stack. After </html> comments go to the document itself.
    case K::Comment: insertComment(t.data, openElements.front()); return;
    case K::Doctype: return;
    case K::StartTag:
        if (t.tag == Tag::Html) {
            inBodyMode(t);
            return;
        }
        break;
    case K::EndTag:
        if (t.tag == Tag::Html) {
            mode = InsertionMode::AfterAfterBody;
            return;
        }
        break;
    case K::EndOfFile: stopped = true; return;
    }
    mode = InsertionMode::InBody;
    dispatch(t);
}

// 13.2.6.4.20 The "in frameset" insertion mode
void TreeBuilder::inFramesetMode(Token& t) {
    switch (t.kind) {
    case K::Character: {
        std::string kept;
        for (char c : t.data)
            if (isWhitespace(c)) kept.push_back(c);
        // A run of nothing but white space is inserted as it is, without a copy. Otherwise only
        // the white space is kept, so "a b c" becomes two spaces, copied because `kept` does not
        // outlive the block.
        if (kept.size() == t.data.size())
            insertCharacters(t.data);
        else
            insertCharacters(arena.copy(kept));
        return;
    }
    case K::Comment: insertComment(t.data); return;
    case K::Doctype: return;
    case K::StartTag:
        switch (t.tag) {
        case Tag::Html: inBodyMode(t); return;
        case Tag::Frameset: insertElement(t); return;
        case Tag::Frame:
            insertElement(t);
            pop();
            return;
        case Tag::Noframes: inHeadMode(t); return;
        default: return;
        }
    case K::EndTag:
        if (t.tag == Tag::Frameset) {
            // The html element at the bottom must stay on the stack, as the other modes count on
            // it.
            if (openElements.size() <= 1) return;
            pop();
            // Framesets nest, so the mode changes only when the outermost one has been closed.
            if (!isHtml(currentNode(), Tag::Frameset)) mode = InsertionMode::AfterFrameset;
        }
        return;
    case K::EndOfFile: stopped = true; return;
    }
}

// 13.2.6.4.21 The "after frameset" insertion mode
void TreeBuilder::afterFramesetMode(Token& t) {
    switch (t.kind) {
    case K::Character: {
        std::string kept;
        for (char c : t.data)
            if (isWhitespace(c)) kept.push_back(c);
        insertCharacters(kept.size() == t.data.size() ? t.data : arena.copy(kept));
        return;
    }
    case K::Comment: insertComment(t.data); return;
    case K::Doctype: return;
    case K::StartTag:
        if (t.tag == Tag::Html)
            inBodyMode(t);
        else if (t.tag == Tag::Noframes)
            inHeadMode(t);
        return;
    case K::EndTag:
        if (t.tag == Tag::Html) mode = InsertionMode::AfterAfterFrameset;
        return;
    case K::EndOfFile: stopped = true; return;
    }
}

// 13.2.6.4.22 The "after after body" insertion mode
void TreeBuilder::afterAfterBodyMode(Token& t) {
    switch (t.kind) {
    case K::Comment: insertComment(t.data, document); return;
    // The in-body steps drop a doctype, so it has no effect this late and the mode does not
    // change.
    case K::Doctype: inBodyMode(t); return;
    case K::Character: {
        std::size_t n = leadingWhitespace(t.data);
        if (n > 0) inBodyCharacters(t.data.substr(0, n));
        t.data.remove_prefix(n);
        if (t.data.empty()) return;
        break;
    }
    case K::StartTag:
        if (t.tag == Tag::Html) {
            inBodyMode(t);
            return;
        }
        break;
    case K::EndOfFile: stopped = true; return;
    default: break;
    }
    // Further content after </html>, end tags included, goes back to the body, which was not
    // popped. In afterAfterFramesetMode such tokens are dropped instead.
    mode = InsertionMode::InBody;
    dispatch(t);
}

// 13.2.6.4.23 The "after after frameset" insertion mode
void TreeBuilder::afterAfterFramesetMode(Token& t) {
    switch (t.kind) {
    case K::Comment: insertComment(t.data, document); return;
    case K::Doctype: inBodyMode(t); return;
    case K::Character: {
        std::string kept;
        for (char c : t.data)
            if (isWhitespace(c)) kept.push_back(c);
        // Here the white space takes the in-body way, which can reopen formatting elements, while
        // the two frameset modes above insert it directly. With nothing kept, the arena copy and
        // the call are both left out.
        if (!kept.empty()) inBodyCharacters(kept.size() == t.data.size() ? t.data : arena.copy(kept));
        return;
    }
    case K::StartTag:
        if (t.tag == Tag::Html)
            inBodyMode(t);
        else if (t.tag == Tag::Noframes)
            inHeadMode(t);
        return;
    case K::EndOfFile: stopped = true; return;
    default: return;
    }
}

}  // namespace html::detail
