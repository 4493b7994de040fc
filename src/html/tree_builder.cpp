// Tree construction: the driver, the stack of open elements, node insertion
// (foster parenting included), the list of active formatting elements and
// the adoption agency algorithm. The insertion modes live in
// tree_builder_modes.cpp, the foreign-content rules in tree_builder_foreign.cpp.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "html/html.h"
#include "html/tree_builder_internal.h"

namespace html {
namespace detail {
namespace {

constexpr std::size_t kTagCount = static_cast<std::size_t>(Tag::Count);

// Bytes of elements that reconstructing the active formatting elements may
// create in one parse. Real misnesting (a <strong> left open across a
// post's paragraphs) takes a fraction of a byte per byte; the budget is
// part of the arena's bound (kArenaBytesPerInputByte), so a parse that
// spends it stays within the bound as long as the rest of the page does.
std::size_t reconstructBudgetFor(std::size_t inputSize) {
    constexpr std::size_t kMax = ~std::size_t{0};
    if (inputSize > (kMax - kReconstructionSlack) / kReconstructionBytesPerInputByte) return kMax;
    return kReconstructionBytesPerInputByte * inputSize + kReconstructionSlack;
}

constexpr std::array<bool, kTagCount> makeTagSet(std::initializer_list<Tag> tags) {
    std::array<bool, kTagCount> set{};
    for (Tag t : tags) set[static_cast<std::size_t>(t)] = true;
    return set;
}

constexpr auto kSpecialHtml = makeTagSet(
    {Tag::Address, Tag::Applet,     Tag::Area,     Tag::Article,    Tag::Aside,     Tag::Base,     Tag::Basefont,
     Tag::Bgsound, Tag::Blockquote, Tag::Body,     Tag::Br,         Tag::Button,    Tag::Caption,  Tag::Center,
     Tag::Col,     Tag::Colgroup,   Tag::Dd,       Tag::Details,    Tag::Dir,       Tag::Div,      Tag::Dl,
     Tag::Dt,      Tag::Embed,      Tag::Fieldset, Tag::Figcaption, Tag::Figure,    Tag::Footer,   Tag::Form,
     Tag::Frame,   Tag::Frameset,   Tag::H1,       Tag::H2,         Tag::H3,        Tag::H4,       Tag::H5,
     Tag::H6,      Tag::Head,       Tag::Header,   Tag::Hgroup,     Tag::Hr,        Tag::Html,     Tag::Iframe,
     Tag::Img,     Tag::Input,      Tag::Keygen,   Tag::Li,         Tag::Link,      Tag::Listing,  Tag::Main,
     Tag::Marquee, Tag::Menu,       Tag::Meta,     Tag::Nav,        Tag::Noembed,   Tag::Noframes, Tag::Noscript,
     Tag::Object,  Tag::Ol,         Tag::P,        Tag::Param,      Tag::Plaintext, Tag::Pre,      Tag::Script,
     Tag::Search,  Tag::Section,    Tag::Select,   Tag::Source,     Tag::Style,     Tag::Summary,  Tag::Table,
     Tag::Tbody,   Tag::Td,         Tag::Template, Tag::Textarea,   Tag::Tfoot,     Tag::Th,       Tag::Thead,
     Tag::Title,   Tag::Tr,         Tag::Track,    Tag::Ul,         Tag::Wbr,       Tag::Xmp});

constexpr auto kScopeHtml = makeTagSet({Tag::Applet, Tag::Caption, Tag::Html, Tag::Select, Tag::Table, Tag::Td, Tag::Th,
                                        Tag::Marquee, Tag::Object, Tag::Template});
constexpr auto kMathmlScope = makeTagSet({Tag::Mi, Tag::Mo, Tag::Mn, Tag::Ms, Tag::Mtext, Tag::AnnotationXml});
constexpr auto kSvgScope = makeTagSet({Tag::ForeignObject, Tag::Desc, Tag::Title});

constexpr auto kImpliedEndTags =
    makeTagSet({Tag::Dd, Tag::Dt, Tag::Li, Tag::Optgroup, Tag::Option, Tag::P, Tag::Rb, Tag::Rp, Tag::Rt, Tag::Rtc});
constexpr auto kImpliedEndTagsThorough =
    makeTagSet({Tag::Caption, Tag::Colgroup, Tag::Dd, Tag::Dt, Tag::Li, Tag::Optgroup, Tag::Option, Tag::P, Tag::Rb,
                Tag::Rp, Tag::Rt, Tag::Rtc, Tag::Tbody, Tag::Td, Tag::Tfoot, Tag::Th, Tag::Thead, Tag::Tr});

bool inSet(const std::array<bool, kTagCount>& set, Tag tag) { return set[static_cast<std::size_t>(tag)]; }

// The boundaries of the "has an element in scope" family.
bool isDefaultScopeBoundary(const Node* n) {
    switch (n->ns) {
    case Namespace::HTML: return inSet(kScopeHtml, n->tag);
    case Namespace::MathML: return inSet(kMathmlScope, n->tag);
    case Namespace::SVG: return inSet(kSvgScope, n->tag);
    }
    return false;
}

bool isListItemScopeBoundary(const Node* n) {
    return isDefaultScopeBoundary(n) || isHtml(n, Tag::Ol) || isHtml(n, Tag::Ul);
}

bool isButtonScopeBoundary(const Node* n) { return isDefaultScopeBoundary(n) || isHtml(n, Tag::Button); }

bool isTableScopeBoundary(const Node* n) {
    return isHtml(n, Tag::Html) || isHtml(n, Tag::Table) || isHtml(n, Tag::Template);
}

bool isHeading(const Node* n) {
    return n->ns == Namespace::HTML && (n->tag == Tag::H1 || n->tag == Tag::H2 || n->tag == Tag::H3 ||
                                        n->tag == Tag::H4 || n->tag == Tag::H5 || n->tag == Tag::H6);
}

// Attributes as the parser created them, compared regardless of order.
bool sameAttributes(const Node* a, const Node* b) {
    const std::span<const Attribute> as = a->attributes(), bs = b->attributes();
    if (as.size() != bs.size()) return false;
    if (as.data() == bs.data()) return true;
    auto same = [](const Attribute& x, const Attribute& y) {
        return x.ns() == y.ns() && x.name() == y.name() && x.value() == y.value();
    };
    if (std::equal(as.begin(), as.end(), bs.begin(), same)) return true;
    auto sorted = [](std::span<const Attribute> attributes) {
        std::vector<const Attribute*> v;
        v.reserve(attributes.size());
        for (const Attribute& attribute : attributes) v.push_back(&attribute);
        std::sort(v.begin(), v.end(), [](const Attribute* x, const Attribute* y) {
            if (x->name() != y->name()) return x->name() < y->name();
            if (x->ns() != y->ns()) return x->ns() < y->ns();
            return x->value() < y->value();
        });
        return v;
    };
    auto va = sorted(as), vb = sorted(bs);
    for (std::size_t i = 0; i < va.size(); ++i)
        if (!same(*va[i], *vb[i])) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- node tests

bool isSpecial(const Node* n) {
    switch (n->ns) {
    case Namespace::HTML: return inSet(kSpecialHtml, n->tag);
    case Namespace::MathML: return inSet(kMathmlScope, n->tag);
    case Namespace::SVG: return inSet(kSvgScope, n->tag);
    }
    return false;
}

bool isMathmlTextIntegrationPoint(const Node* n) {
    return n->ns == Namespace::MathML &&
           (n->tag == Tag::Mi || n->tag == Tag::Mo || n->tag == Tag::Mn || n->tag == Tag::Ms || n->tag == Tag::Mtext);
}

bool isHtmlIntegrationPoint(const Node* n) {
    if (n->ns == Namespace::SVG) return n->tag == Tag::ForeignObject || n->tag == Tag::Desc || n->tag == Tag::Title;
    if (n->ns == Namespace::MathML && n->tag == Tag::AnnotationXml) {
        const Attribute* encoding = findAttribute(n, "encoding");
        return encoding && (equalsIgnoringAsciiCase(encoding->value(), "text/html") ||
                            equalsIgnoringAsciiCase(encoding->value(), "application/xhtml+xml"));
    }
    return false;
}

// The first attribute of that name: the one a DOM without repeated
// attributes would hold.
const Attribute* findAttribute(const Node* node, std::string_view name) {
    for (const Attribute& attribute : node->attributes())
        if (attribute.name() == name && attribute.ns() == AttributeNamespace::None) return &attribute;
    return nullptr;
}

const TokenAttribute* findTokenAttribute(const Token& t, std::string_view name) {
    for (std::size_t i = 0; i < t.attributeCount; ++i)
        if (t.attributes[i].name == name) return &t.attributes[i];
    return nullptr;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view lowerCase) {
    if (a.size() != lowerCase.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerCase[i]) return false;
    }
    return true;
}

// ---------------------------------------------------------------- driver

TreeBuilder::TreeBuilder(std::string_view input, Arena& a, const ParseOptions& options)
    : arena(a),
      tokenizer(input, a),
      classNeedle(options.classNeedle),
      classNeedleSeen(options.classNeedle.empty()),
      reconstructBudget(reconstructBudgetFor(input.size())) {
    // A Horspool search: class values are short, and most of their bytes
    // are passed over without a look.
    // A shorter move than the needle allows is still a right one.
    const std::size_t n = classNeedle.size();
    needleShift.fill(static_cast<std::uint8_t>(std::min<std::size_t>(n, 255)));
    for (std::size_t i = 0; i + 1 < n; ++i)
        needleShift[static_cast<unsigned char>(classNeedle[i])] =
            static_cast<std::uint8_t>(std::min<std::size_t>(n - 1 - i, 255));
    document = arena.make<Node>();
    document->kind = NodeKind::Document;
    openElements.reserve(64);
}

bool TreeBuilder::run() {
    while (!stopped) {
        // The adjusted current node decides whether "<![CDATA[" opens a
        // section and, as dispatch() would, where the token goes: reading
        // the token leaves it as it is, so it is looked at once.
        const Node* adjusted = adjustedCurrentNode();
        const bool foreign = adjusted && adjusted->ns != Namespace::HTML;
        tokenizer.setAllowCDATA(foreign);
        Token& token = tokenizer.next();
        if (skipNextNewline) {
            skipNextNewline = false;
            if (token.kind == TokenKind::Character && !token.data.empty() && token.data.front() == '\n') {
                token.data.remove_prefix(1);
                if (token.data.empty()) continue;
            }
        }
        // Most tokens of a page meet "in body": that mode is called without
        // the switch over all modes.
        if (foreign && useForeignRulesIn(adjusted, token))
            foreignContent(token);
        else if (mode == InsertionMode::InBody)
            inBodyMode(token);
        else
            processIn(mode, token);
        if (token.kind == TokenKind::EndOfFile) break;
    }
    if (tooDeep) return false;
    popTo(0);
    return true;
}

void TreeBuilder::dispatch(Token& t) {
    if (tooDeep) return;
    if (useForeignRules(t))
        foreignContent(t);
    else
        process(t);
}

void TreeBuilder::process(Token& t) { processIn(mode, t); }

void TreeBuilder::processIn(InsertionMode m, Token& t) {
    if (tooDeep) return;
    switch (m) {
    case InsertionMode::Initial: initialMode(t); break;
    case InsertionMode::BeforeHtml: beforeHtmlMode(t); break;
    case InsertionMode::BeforeHead: beforeHeadMode(t); break;
    case InsertionMode::InHead: inHeadMode(t); break;
    case InsertionMode::AfterHead: afterHeadMode(t); break;
    case InsertionMode::InBody: inBodyMode(t); break;
    case InsertionMode::Text: textMode(t); break;
    case InsertionMode::InTable: inTableMode(t); break;
    case InsertionMode::InTableText: inTableTextMode(t); break;
    case InsertionMode::InCaption: inCaptionMode(t); break;
    case InsertionMode::InColumnGroup: inColumnGroupMode(t); break;
    case InsertionMode::InTableBody: inTableBodyMode(t); break;
    case InsertionMode::InRow: inRowMode(t); break;
    case InsertionMode::InCell: inCellMode(t); break;
    case InsertionMode::InTemplate: inTemplateMode(t); break;
    case InsertionMode::AfterBody: afterBodyMode(t); break;
    case InsertionMode::InFrameset: inFramesetMode(t); break;
    case InsertionMode::AfterFrameset: afterFramesetMode(t); break;
    case InsertionMode::AfterAfterBody: afterAfterBodyMode(t); break;
    case InsertionMode::AfterAfterFrameset: afterAfterFramesetMode(t); break;
    }
}

// ---------------------------------------------------------------- stack of open elements

void TreeBuilder::popTo(std::size_t size) {
    while (openElements.size() > size) pop();
}

void TreeBuilder::popUntil(Tag tag) {
    while (!openElements.empty()) {
        bool last = isHtml(openElements.back(), tag);
        pop();
        if (last) return;
    }
}

void TreeBuilder::popUntilOneOf(std::initializer_list<Tag> tags) {
    while (!openElements.empty()) {
        const Node* n = openElements.back();
        bool last = n->ns == Namespace::HTML && std::find(tags.begin(), tags.end(), n->tag) != tags.end();
        pop();
        if (last) return;
    }
}

void TreeBuilder::popUntilNode(const Node* element) {
    while (!openElements.empty()) {
        bool last = openElements.back() == element;
        pop();
        if (last) return;
    }
}

std::ptrdiff_t TreeBuilder::stackIndex(const Node* element) const {
    for (std::size_t i = openElements.size(); i-- > 0;)
        if (openElements[i] == element) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

bool TreeBuilder::removeFromStack(const Node* element) {
    std::ptrdiff_t i = stackIndex(element);
    if (i < 0) return false;
    Node* n = openElements[static_cast<std::size_t>(i)];
    openElements.erase(openElements.begin() + i);
    leftStack(n);
    return true;
}

bool TreeBuilder::hasTemplateOnStack() const {
    for (const Node* n : openElements)
        if (isHtml(n, Tag::Template)) return true;
    return false;
}

namespace {
template <class Boundary>
bool hasInScope(const std::vector<Node*>& stack, Tag tag, Boundary boundary) {
    for (std::size_t i = stack.size(); i-- > 0;) {
        const Node* n = stack[i];
        if (isHtml(n, tag)) return true;
        if (boundary(n)) return false;
    }
    return false;
}
}  // namespace

bool TreeBuilder::inScope(Tag tag) const { return hasInScope(openElements, tag, isDefaultScopeBoundary); }
bool TreeBuilder::inListItemScope(Tag tag) const { return hasInScope(openElements, tag, isListItemScopeBoundary); }
bool TreeBuilder::inButtonScopeByWalk(Tag tag) const { return hasInScope(openElements, tag, isButtonScopeBoundary); }
bool TreeBuilder::inTableScope(Tag tag) const { return hasInScope(openElements, tag, isTableScopeBoundary); }

bool TreeBuilder::nodeInScope(const Node* element) const {
    for (std::size_t i = openElements.size(); i-- > 0;) {
        const Node* n = openElements[i];
        if (n == element) return true;
        if (isDefaultScopeBoundary(n)) return false;
    }
    return false;
}

bool TreeBuilder::headingInScope() const {
    for (std::size_t i = openElements.size(); i-- > 0;) {
        const Node* n = openElements[i];
        if (isHeading(n)) return true;
        if (isDefaultScopeBoundary(n)) return false;
    }
    return false;
}

namespace {
bool endImplied(const Node* n, Tag except) {
    return n->ns == Namespace::HTML && inSet(kImpliedEndTags, n->tag) && n->tag != except;
}

[[gnu::noinline]] void popImpliedEndTags(TreeBuilder& b, Tag except) {
    do b.pop();
    while (!b.openElements.empty() && endImplied(b.openElements.back(), except));
}
}  // namespace

// Nearly always the current node ends nothing: that answer takes no
// register saves, the popping loop is out of line.
void TreeBuilder::generateImpliedEndTags(Tag except) {
    if (!openElements.empty() && endImplied(openElements.back(), except)) popImpliedEndTags(*this, except);
}

void TreeBuilder::generateImpliedEndTagsThoroughly() {
    while (!openElements.empty()) {
        const Node* n = openElements.back();
        if (n->ns != Namespace::HTML || !inSet(kImpliedEndTagsThorough, n->tag)) return;
        pop();
    }
}

void TreeBuilder::closePElement() {
    generateImpliedEndTags(Tag::P);
    popUntil(Tag::P);
}

void TreeBuilder::clearStackBackTo(std::initializer_list<Tag> tags) {
    while (!openElements.empty()) {
        const Node* n = openElements.back();
        if (n->ns == Namespace::HTML && std::find(tags.begin(), tags.end(), n->tag) != tags.end()) return;
        pop();
    }
}

void TreeBuilder::resetInsertionMode() {
    for (std::size_t i = openElements.size(); i-- > 0;) {
        const Node* node = openElements[i];
        bool last = i == 0;
        if (node->ns == Namespace::HTML) {
            switch (node->tag) {
            case Tag::Td:
            case Tag::Th:
                if (!last) {
                    mode = InsertionMode::InCell;
                    return;
                }
                break;
            case Tag::Tr: mode = InsertionMode::InRow; return;
            case Tag::Tbody:
            case Tag::Thead:
            case Tag::Tfoot: mode = InsertionMode::InTableBody; return;
            case Tag::Caption: mode = InsertionMode::InCaption; return;
            case Tag::Colgroup: mode = InsertionMode::InColumnGroup; return;
            case Tag::Table: mode = InsertionMode::InTable; return;
            case Tag::Template: mode = templateModes.empty() ? InsertionMode::InBody : templateModes.back(); return;
            case Tag::Head:
                if (!last) {
                    mode = InsertionMode::InHead;
                    return;
                }
                break;
            case Tag::Body: mode = InsertionMode::InBody; return;
            case Tag::Frameset: mode = InsertionMode::InFrameset; return;
            case Tag::Html: mode = headElement ? InsertionMode::AfterHead : InsertionMode::BeforeHead; return;
            default: break;
            }
        }
        if (last) {
            mode = InsertionMode::InBody;
            return;
        }
    }
    mode = InsertionMode::InBody;
}

// ---------------------------------------------------------------- creating and inserting nodes

namespace {
// Inline in insertElement, which creates nearly every element: the
// attributes are copied into the room that follows the element.
[[gnu::always_inline]] inline Node* makeElement(TreeBuilder& b, const Token& t, Namespace ns) {
    const std::size_t count = t.attributeCount;
    Node* el = b.newElement(ns, t.tag, ns == Namespace::SVG ? adjustSvgTagName(t.name) : t.name, count, count);
    if (count > 0) {
        auto* withAttributes = static_cast<ElementWithAttributes*>(el);
        auto* attrs = reinterpret_cast<Attribute*>(withAttributes + 1);
        for (std::size_t i = 0; i < count; ++i) {
            const TokenAttribute& from = t.attributes[i];
            if (from.name.size() == 5 && !b.classNeedleSeen && TreeBuilder::isClassName(from.name))
                b.noteClass(from.value);
            if (ns != Namespace::HTML) continue;
            // Both sizes tested before the stores, which then need no
            // zero-filled Attribute under them.
            detail::sizeField(from.name.size(), Attribute::kMaxNameSize);
            detail::sizeField(from.value.size());
            Attribute* a = new (attrs + i) Attribute;
            a->setName(from.name);
            a->setValue(from.value);
        }
        if (ns != Namespace::HTML) setForeignAttributes(attrs, t.attributes, count, ns);
        withAttributes->attributeArray = attrs;
        withAttributes->attributeCount = detail::sizeField(count);
    }
    return el;
}
}  // namespace

Node* TreeBuilder::createElement(const Token& t, Namespace ns) { return makeElement(*this, t, ns); }

void TreeBuilder::noteClass(std::string_view value) {
    const std::size_t n = classNeedle.size();
    const char* const data = value.data();
    const char last = classNeedle[n - 1];
    for (std::size_t at = n - 1; at < value.size(); at += needleShift[static_cast<unsigned char>(data[at])]) {
        if (data[at] == last && std::memcmp(data + at + 1 - n, classNeedle.data(), n) == 0) {
            classNeedleSeen = true;
            return;
        }
    }
}

Node* TreeBuilder::cloneElement(const Node* from) {
    const std::span<const Attribute> attributes = from->attributes();
    Node* el = newElement(from->ns, from->tag, from->name(), attributes.size());
    if (!attributes.empty()) {
        auto* withAttributes = static_cast<ElementWithAttributes*>(el);
        withAttributes->attributeArray = attributes.data();
        withAttributes->attributeCount = static_cast<std::uint32_t>(attributes.size());
    }
    return el;
}

InsertionPoint TreeBuilder::appropriatePlace(Node* overrideTarget) {
    Node* target = overrideTarget ? overrideTarget : currentNode();
    if (fosterParenting && target->ns == Namespace::HTML &&
        (target->tag == Tag::Table || target->tag == Tag::Tbody || target->tag == Tag::Tfoot ||
         target->tag == Tag::Thead || target->tag == Tag::Tr))
        return fosterParentingPlace();
    // Template contents are the template's own children here, so a
    // template target needs no redirection.
    return {target, nullptr};
}

// Content misnested in a table goes before the table (or into the last
// template when that is open inside the table).
InsertionPoint TreeBuilder::fosterParentingPlace() {
    std::ptrdiff_t lastTemplate = -1, lastTable = -1;
    for (std::size_t i = openElements.size(); i-- > 0;) {
        const Node* n = openElements[i];
        if (lastTemplate < 0 && isHtml(n, Tag::Template)) lastTemplate = static_cast<std::ptrdiff_t>(i);
        if (lastTable < 0 && isHtml(n, Tag::Table)) lastTable = static_cast<std::ptrdiff_t>(i);
        if (lastTemplate >= 0 && lastTable >= 0) break;
    }
    if (lastTemplate >= 0 && (lastTable < 0 || lastTemplate > lastTable))
        return {openElements[static_cast<std::size_t>(lastTemplate)], nullptr};
    if (lastTable < 0) return {openElements.front(), nullptr};
    Node* table = openElements[static_cast<std::size_t>(lastTable)];
    if (Node* parent = table->parent()) return {parent, table};
    return {openElements[static_cast<std::size_t>(lastTable - 1)], nullptr};
}

// Sibling links: see Node::previousOrLast. The first child's link names the
// last child, every other child's link its previous sibling.
void TreeBuilder::appendChild(Node* parent, Node* child) {
    child->setParent(parent);
    child->setNextSibling(nullptr);
    Node* first = parent->firstChild();
    if (!first) {
        parent->setFirstChild(child);
        child->setPreviousOrLast(child);
        return;
    }
    Node* last = first->previousOrLast();
    last->setNextSibling(child);
    child->setPreviousOrLast(last);
    first->setPreviousOrLast(child);
}

void TreeBuilder::insertAt(InsertionPoint where, Node* node) {
    if (!where.before) {
        appendChild(where.parent, node);
        return;
    }
    Node* before = where.before;
    node->setParent(where.parent);
    node->setNextSibling(before);
    node->setPreviousOrLast(before->previousOrLast());  // the last child when `before` is the first
    if (where.parent->firstChild() == before)
        where.parent->setFirstChild(node);
    else
        before->previousOrLast()->setNextSibling(node);
    before->setPreviousOrLast(node);
}

void TreeBuilder::detach(Node* node) {
    Node* parent = node->parent();
    if (!parent) return;
    Node* first = parent->firstChild();
    Node* next = node->nextSibling();
    if (node == first) {
        parent->setFirstChild(next);
        if (next) next->setPreviousOrLast(node->previousOrLast());  // the last child
    } else {
        Node* previous = node->previousOrLast();
        previous->setNextSibling(next);
        if (next)
            next->setPreviousOrLast(previous);
        else
            first->setPreviousOrLast(previous);  // the new last child
    }
    node->setParent(nullptr);
    node->setNextSibling(nullptr);
    node->setPreviousOrLast(node);
}

// Foster parenting is on only while misnested table content goes in: the
// insertions test it first, append to the current node inline and take the
// appropriate place out of line, so that the usual case holds no insertion
// point across the element's creation.
namespace {
[[gnu::always_inline]] inline Node* insertElementIn(TreeBuilder& b, const Token& t, Namespace ns) {
    Node* el = makeElement(b, t, ns);
    if (b.fosterParenting) [[unlikely]]
        TreeBuilder::insertAt(b.appropriatePlace(), el);
    else
        TreeBuilder::appendChild(b.currentElement(), el);
    b.push(el);
    // selectedcontent is no listed tag: only an unknown one can be it.
    if (ns == Namespace::HTML &&
        (el->tag == Tag::Option || (el->tag == Tag::Unknown && el->name() == "selectedcontent")))
        b.enteredSelect(el);
    return el;
}
}  // namespace

Node* TreeBuilder::insertElement(const Token& t) { return insertElementIn(*this, t, Namespace::HTML); }
Node* TreeBuilder::insertElement(const Token& t, Namespace ns) { return insertElementIn(*this, t, ns); }

Node* TreeBuilder::insertHtmlElement(Tag tag) {
    Token t;
    t.kind = TokenKind::StartTag;
    t.tag = tag;
    t.name = tagName(tag);
    return insertElement(t);
}

// Joins `more` to a text node's data. Pieces that lie back to back stay one
// view (nothing in the input or the arena changes once written). Otherwise
// the data grows in place while it ends the arena's newest allocation, else
// it moves: the first move takes the exact size, later moves of the same
// node double, so that joins interleaved with other allocations stay linear.
void TreeBuilder::appendText(Node* text, std::string_view more) {
    std::string_view old = text->data();
    const char* end = old.data() + old.size();
    std::size_t need = old.size() + more.size();
    if (end == more.data()) {
        text->setChars(std::string_view(old.data(), need));
        return;
    }
    detail::sizeField(need);  // before the copy: a join too long for the node fails the parse
    if (!old.empty() && arena.extend(end, more.size())) {
        std::memcpy(const_cast<char*>(end), more.data(), more.size());
        text->setChars(std::string_view(old.data(), need));
        return;
    }
    auto known = textBuffers.find(text);
    bool moved = known != textBuffers.end() && known->second.begin == old.data();
    if (moved && known->second.capacity >= need) {
        std::memcpy(const_cast<char*>(end), more.data(), more.size());
        text->setChars(std::string_view(old.data(), need));
        return;
    }
    std::size_t capacity = moved ? need * 2 : need;
    char* buffer = static_cast<char*>(arena.allocate(capacity, 1));
    std::memcpy(buffer, old.data(), old.size());
    std::memcpy(buffer + old.size(), more.data(), more.size());
    text->setChars(std::string_view(buffer, need));
    textBuffers[text] = {buffer, capacity};
}

void TreeBuilder::insertCharacters(std::string_view text) {
    if (text.empty()) return;
    if (fosterParenting) [[unlikely]] {
        insertCharactersAt(appropriatePlace(), text);
        return;
    }
    // The current node: an element (the document is never on the stack).
    Node* parent = currentElement();
    Node* previous = parent->lastChild();
    if (previous && previous->kind == NodeKind::Text) {
        appendText(previous, text);
        return;
    }
    Node* node = arena.make<Node>();
    node->kind = NodeKind::Text;
    node->setChars(text);
    appendChild(parent, node);
}

void TreeBuilder::insertCharactersAt(InsertionPoint where, std::string_view text) {
    if (where.parent->kind == NodeKind::Document) return;
    Node* previous = where.before ? where.before->previousSibling() : where.parent->lastChild();
    if (previous && previous->kind == NodeKind::Text) {
        appendText(previous, text);
        return;
    }
    Node* node = arena.make<Node>();
    node->kind = NodeKind::Text;
    node->setChars(text);
    insertAt(where, node);
}

void TreeBuilder::insertComment(std::string_view text, Node* parent) {
    Node* node = arena.make<Node>();
    node->kind = NodeKind::Comment;
    node->setChars(text);
    if (parent)
        appendChild(parent, node);
    else
        insertAt(appropriatePlace(), node);
}

// A second <html> or <body> tag adds the attributes whose names the element
// does not have yet.
void TreeBuilder::mergeAttributes(Node* element, const Token& t) {
    if (t.attributeCount == 0) return;
    // A class the merge drops, the element having one already, counts too:
    // a wrong yes costs the caller no more than a walk.
    for (std::size_t i = 0; i < t.attributeCount && !classNeedleSeen; ++i)
        if (isClassName(t.attributes[i].name)) noteClass(t.attributes[i].value);
    auto* target = static_cast<ElementWithAttributes*>(element);  // html or body: see newElement
    MergedAttributes* m = nullptr;
    for (MergedAttributes& candidate : merged)
        if (candidate.element == element) m = &candidate;
    if (!m) {
        merged.push_back({element, target->attributeCount, {}});
        m = &merged.back();
        for (const Attribute& a : element->attributes()) m->names.insert(a.name());
    }
    for (std::size_t i = 0; i < t.attributeCount; ++i) {
        const TokenAttribute& a = t.attributes[i];
        if (!m->names.insert(a.name).second) continue;
        if (target->attributeCount == m->capacity) {
            std::size_t capacity = std::max<std::size_t>(m->capacity * 2, 8);
            Attribute* grown = arena.makeArray<Attribute>(capacity);
            std::copy(target->attributeArray, target->attributeArray + target->attributeCount, grown);
            target->attributeArray = grown;
            m->capacity = capacity;
        }
        Attribute* attrs = const_cast<Attribute*>(target->attributeArray);
        attrs[target->attributeCount].setName(a.name);
        attrs[target->attributeCount].setValue(a.value);
        target->attributeCount = detail::sizeField(target->attributeCount + std::size_t{1});
    }
}

// ---------------------------------------------------------------- option and selectedcontent

namespace {
Node* nearestSelect(Node* node) {
    for (Node* p = node->parent(); p; p = p->parent())
        if (isHtml(p, Tag::Select)) return p;
    return nullptr;
}
}  // namespace

// Keeps, per select element, which option is selected (the last one with a
// selected attribute, else the first one not disabled) and its first
// selectedcontent element.
void TreeBuilder::enteredSelect(Node* element) {
    Node* select = nearestSelect(element);
    if (!select) return;
    SelectState& state = selects[select];
    if (element->tag != Tag::Option) {
        if (!state.selectedContent) state.selectedContent = element;
        return;
    }
    if (findAttribute(element, "selected") || (!state.selectedOption && !findAttribute(element, "disabled")))
        state.selectedOption = element;
}

// A selected option is copied into its select's selectedcontent element.
void TreeBuilder::optionLeftStack(Node* element) {
    Node* select = nearestSelect(element);
    if (!select) return;
    auto it = selects.find(select);
    if (it == selects.end()) return;
    SelectState& state = it->second;
    if (!state.selectedContent || state.selectedOption != element || findAttribute(select, "multiple")) return;
    Node* target = state.selectedContent;
    while (Node* child = target->firstChild()) detach(child);
    for (const Node* child = element->firstChild(); child; child = child->nextSibling())
        appendChild(target, cloneSubtree(child));
}

// Below an option lie elements, text and comments only. The copy shares the
// text data (a join moves or extends it, never overwrites) and the
// attribute array.
Node* TreeBuilder::cloneSubtree(const Node* from) {
    Node* copy;
    if (from->kind == NodeKind::Element) {
        copy = cloneElement(from);
    } else {
        copy = arena.make<Node>();
        copy->kind = from->kind;
        copy->setChars(from->data());
    }
    for (const Node* child = from->firstChild(); child; child = child->nextSibling())
        appendChild(copy, cloneSubtree(child));
    return copy;
}

// ---------------------------------------------------------------- list of active formatting elements

std::ptrdiff_t TreeBuilder::formattingIndex(const Node* element) const {
    for (std::size_t i = formatting.size(); i-- > 0;)
        if (formatting[i] == element) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

void TreeBuilder::removeFromFormatting(const Node* element) {
    std::ptrdiff_t i = formattingIndex(element);
    if (i >= 0) formatting.erase(formatting.begin() + i);
}

Node* TreeBuilder::formattingElementAfterLastMarker(Tag tag) const {
    for (std::size_t i = formatting.size(); i-- > 0;) {
        Node* e = formatting[i];
        if (!e) return nullptr;
        if (e->tag == tag) return e;
    }
    return nullptr;
}

// Pushes with the Noah's Ark clause: at most three equal elements after the
// last marker.
void TreeBuilder::pushFormatting(Node* element) {
    int equal = 0;
    std::ptrdiff_t earliest = -1;
    for (std::size_t i = formatting.size(); i-- > 0;) {
        const Node* e = formatting[i];
        if (!e) break;
        if (e->tag == element->tag && sameAttributes(e, element)) {
            ++equal;
            earliest = static_cast<std::ptrdiff_t>(i);
        }
    }
    if (equal >= 3) formatting.erase(formatting.begin() + earliest);
    formatting.push_back(element);
}

// Nearly always the newest entry is a marker or still open: that test
// takes no register saves, the reopening lies out of line.
void TreeBuilder::reconstructNonEmptyFormattingElements() {
    Node* last = formatting.back();
    if (!last || onStack(last)) return;
    reopenFormattingElements();
}

void TreeBuilder::reopenFormattingElements() {
    std::size_t i = formatting.size() - 1;
    while (i > 0) {
        Node* e = formatting[i - 1];
        if (!e || onStack(e)) break;
        --i;
    }
    for (; i < formatting.size() && !tooDeep && reconstructBudget > 0; ++i) {
        const std::size_t before = arena.bytesInUse();
        Node* clone = cloneElement(formatting[i]);
        reconstructBudget -= std::min(reconstructBudget, arena.bytesInUse() - before);
        insertAt(appropriatePlace(), clone);
        push(clone);
        formatting[i] = clone;
    }
}

void TreeBuilder::clearFormattingToLastMarker() {
    while (!formatting.empty()) {
        Node* e = formatting.back();
        formatting.pop_back();
        if (!e) return;
    }
}

// The adoption agency algorithm (13.2.6.4.7); the numbered comments are its
// steps.
bool TreeBuilder::runAdoptionAgency(const Token& t) {
    // 1. Every caller's token has one of the formatting tags.
    const Tag subject = t.tag;
    Node* current = currentNode();
    // Most often the element closed is the current node and the newest entry
    // of the list (so step 2 does not apply): steps 4.3-4.8 then find it at
    // the top of the stack, in scope with no furthest block, and come down
    // to dropping it from both.
    if (current->tag == subject && !formatting.empty() && formatting.back() == current) {
        pop();
        formatting.pop_back();
        return true;
    }
    // 2.
    if (current->ns == Namespace::HTML && current->tag == subject && formattingIndex(current) < 0) {
        pop();
        return true;
    }
    // 3., 4., 4.1., 4.2.
    for (int outer = 0; outer < 8; ++outer) {
        // 4.3.
        std::ptrdiff_t feList = -1;
        for (std::size_t i = formatting.size(); i-- > 0;) {
            if (!formatting[i]) break;
            if (formatting[i]->tag == subject) {
                feList = static_cast<std::ptrdiff_t>(i);
                break;
            }
        }
        if (feList < 0) return false;
        Node* formattingElement = formatting[static_cast<std::size_t>(feList)];
        // 4.4.
        std::ptrdiff_t feStack = stackIndex(formattingElement);
        if (feStack < 0) {
            formatting.erase(formatting.begin() + feList);
            return true;
        }
        // 4.5.
        if (!nodeInScope(formattingElement)) return true;
        // 4.6. is a parse error only.

        // 4.7.
        std::ptrdiff_t fbStack = -1;
        for (std::size_t j = static_cast<std::size_t>(feStack) + 1; j < openElements.size(); ++j)
            if (isSpecial(openElements[j])) {
                fbStack = static_cast<std::ptrdiff_t>(j);
                break;
            }
        // 4.8.
        if (fbStack < 0) {
            popTo(static_cast<std::size_t>(feStack));
            formatting.erase(formatting.begin() + feList);
            return true;
        }
        Node* furthestBlock = openElements[static_cast<std::size_t>(fbStack)];
        // 4.9.
        Node* commonAncestor = openElements[static_cast<std::size_t>(feStack - 1)];
        // 4.10. The bookmark is the index at which 4.18. inserts the new element.
        std::size_t bookmark = static_cast<std::size_t>(feList);

        // 4.11.
        Node* lastNode = furthestBlock;
        std::ptrdiff_t nodeStack = fbStack;
        // 4.12., 4.13., 4.13.1.
        for (int inner = 1;; ++inner) {
            // 4.13.2. A node removed in 4.13.5 left the one above it at nodeStack - 1.
            --nodeStack;
            Node* node = openElements[static_cast<std::size_t>(nodeStack)];
            // 4.13.3.
            if (node == formattingElement) break;
            // 4.13.4. An entry removed before the bookmark moves it down.
            std::ptrdiff_t nodeList = formattingIndex(node);
            if (inner > 3 && nodeList >= 0) {
                formatting.erase(formatting.begin() + nodeList);
                if (static_cast<std::size_t>(nodeList) < bookmark) --bookmark;
                nodeList = -1;
            }
            // 4.13.5.
            if (nodeList < 0) {
                openElements.erase(openElements.begin() + nodeStack);
                leftStack(node);
                continue;
            }
            // 4.13.6.
            Node* clone = cloneElement(node);
            formatting[static_cast<std::size_t>(nodeList)] = clone;
            openElements[static_cast<std::size_t>(nodeStack)] = clone;  // same tag: openParagraphs holds
            // 4.13.7.
            if (lastNode == furthestBlock) bookmark = static_cast<std::size_t>(nodeList) + 1;
            // 4.13.8.
            detach(lastNode);
            appendChild(clone, lastNode);
            // 4.13.9.
            lastNode = clone;
        }

        // 4.14.
        detach(lastNode);
        insertAt(appropriatePlace(commonAncestor), lastNode);

        // 4.15.
        Node* replacement = cloneElement(formattingElement);
        // 4.16.
        while (Node* child = furthestBlock->firstChild()) {
            detach(child);
            appendChild(replacement, child);
        }
        // 4.17.
        appendChild(furthestBlock, replacement);

        // 4.18.
        formatting.insert(formatting.begin() + static_cast<std::ptrdiff_t>(bookmark), replacement);
        removeFromFormatting(formattingElement);  // searches from the end: finds the old entry
        // 4.19.
        removeFromStack(formattingElement);
        std::ptrdiff_t fbNow = stackIndex(furthestBlock);
        openElements.insert(openElements.begin() + fbNow + 1, replacement);
        if (isHtml(replacement, Tag::P)) ++openParagraphs;
    }
    return true;
}

}  // namespace detail

ParseResult parseDocument(std::string_view input, Arena& arena, const ParseOptions& options) {
    ParseResult result;
    // The limit is checked where memory is taken, deep inside tree
    // construction; unwinding to here is the one way out, and leaves
    // nothing behind: the arena holds only trivially destructible objects
    // and the builder's own containers clean up after themselves.
    try {
        arena.setLimit(arenaLimit(input.size()));
        detail::TreeBuilder builder(input, arena, options);
        if (!builder.run()) {
            result.status = ParseStatus::TooDeep;
            return result;
        }
        result.document = builder.document;
        result.classNeedleSeen = builder.classNeedleSeen;
    } catch (const ArenaLimitExceeded&) { result.status = ParseStatus::TooLarge; } catch (const std::bad_alloc&) {
        result.status = ParseStatus::TooLarge;
    }
    return result;
}

}  // namespace html
