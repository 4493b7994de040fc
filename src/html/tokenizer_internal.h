#pragma once
// The HTML tokenizer: the state machine of WHATWG HTML 13.2.5, one function
// per state, each headed by its section number and name. It reads the
// page's bytes as UTF-8 without decoding them first; bytes that are not
// valid UTF-8 pass through unchanged. Tokens hold string views into the
// input wherever the text needs no change, otherwise into the arena.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "html/arena.h"
#include "html/tags.h"

namespace html {

enum class TokenKind : std::uint8_t { Doctype, StartTag, EndTag, Comment, Character, EndOfFile };

struct TokenAttribute {
    std::string_view name;   // ASCII letters lower-cased
    std::string_view value;  // character references decoded
};

// Every token is copied on its way to tree construction: the views and
// pointers come first and the one-byte fields last, so that no padding
// lies between them.
struct Token {
    // StartTag / EndTag. Every attribute of a start tag, in source order,
    // repeated names included (the array is valid until the next call of
    // next(), the strings until the arena is reset); end tags carry none.
    std::string_view name;  // lower-cased; doctype name for Doctype
    const TokenAttribute* attributes = nullptr;
    std::size_t attributeCount = 0;

    // Doctype.
    std::string_view publicId, systemId;

    // Comment text, or Character data: a run of characters (may hold
    // U+0000 and white space; the tree builder splits as needed).
    std::string_view data;

    TokenKind kind = TokenKind::EndOfFile;
    Tag tag = Tag::Unknown;  // lookupTag(name) for tags
    bool selfClosing = false;
    // Doctype.
    bool hasName = false, hasPublicId = false, hasSystemId = false, forceQuirks = false;
    // Character: whether data holds a U+0000 (only possible from the Data
    // and CDATA section states; elsewhere U+0000 becomes U+FFFD).
    bool hasNul = false;
};

// Tokenizer states, named and ordered as in WHATWG HTML 13.2.5. The
// character reference states (13.2.5.72-80) are not among them: a
// reference is consumed in one go where its '&' is met, and the state that
// met it goes on.
// clang-format off
enum class TokenizerState : std::uint8_t {
    Data, RCDATA, RAWTEXT, ScriptData, PLAINTEXT, TagOpen, EndTagOpen, TagName,
    RCDATALessThanSign, RCDATAEndTagOpen, RCDATAEndTagName,
    RAWTEXTLessThanSign, RAWTEXTEndTagOpen, RAWTEXTEndTagName,
    ScriptDataLessThanSign, ScriptDataEndTagOpen, ScriptDataEndTagName,
    ScriptDataEscapeStart, ScriptDataEscapeStartDash, ScriptDataEscaped,
    ScriptDataEscapedDash, ScriptDataEscapedDashDash, ScriptDataEscapedLessThanSign,
    ScriptDataEscapedEndTagOpen, ScriptDataEscapedEndTagName,
    ScriptDataDoubleEscapeStart, ScriptDataDoubleEscaped, ScriptDataDoubleEscapedDash,
    ScriptDataDoubleEscapedDashDash, ScriptDataDoubleEscapedLessThanSign,
    ScriptDataDoubleEscapeEnd,
    BeforeAttributeName, AttributeName, AfterAttributeName, BeforeAttributeValue,
    AttributeValueDoubleQuoted, AttributeValueSingleQuoted, AttributeValueUnquoted,
    AfterAttributeValueQuoted, SelfClosingStartTag, BogusComment, MarkupDeclarationOpen,
    CommentStart, CommentStartDash, Comment, CommentLessThanSign, CommentLessThanSignBang,
    CommentLessThanSignBangDash, CommentLessThanSignBangDashDash, CommentEndDash,
    CommentEnd, CommentEndBang, DOCTYPE, BeforeDOCTYPEName, DOCTYPEName, AfterDOCTYPEName,
    AfterDOCTYPEPublicKeyword, BeforeDOCTYPEPublicIdentifier,
    DOCTYPEPublicIdentifierDoubleQuoted, DOCTYPEPublicIdentifierSingleQuoted,
    AfterDOCTYPEPublicIdentifier, BetweenDOCTYPEPublicAndSystemIdentifiers,
    AfterDOCTYPESystemKeyword, BeforeDOCTYPESystemIdentifier,
    DOCTYPESystemIdentifierDoubleQuoted, DOCTYPESystemIdentifierSingleQuoted,
    AfterDOCTYPESystemIdentifier, BogusDOCTYPE, CDATASection, CDATASectionBracket,
    CDATASectionEnd
};
// clang-format on

// A string that the tokenizer builds piece by piece. As long as every
// piece follows the previous one in the input it stays a view into the
// input; the first piece that does not (a decoded character reference, a
// CR LF turned into LF, a lower-cased letter) switches it to a private
// buffer, which finish() copies into the arena.
class TokenText {
public:
    void reset() {
        begin_ = nullptr;
        size_ = 0;
    }
    bool empty() const { return size_ == 0 || (size_ == kCopied && buffer_.empty()); }
    // Whether the text has left the input for the private buffer.
    bool copied() const { return size_ == kCopied; }
    // Appends input bytes [s, s + n). Inlined into every state: the view
    // cases are a few instructions, the copy is out of line.
    [[gnu::always_inline]] void appendInput(const char* s, std::size_t n) {
        if (size_ == 0) {
            begin_ = s;
            size_ = n;
            return;
        }
        // Never true for a copy, whose begin_ + size_ is the highest address.
        if (reinterpret_cast<std::uintptr_t>(begin_) + size_ == reinterpret_cast<std::uintptr_t>(s)) {
            size_ += n;
            return;
        }
        appendCopied(s, n);
    }
    // Appends bytes that are not (or not known to be) the input's next ones.
    void appendOther(std::string_view s) {
        if (!copied()) {
            if (size_ != 0 && limit_ - (begin_ + size_) >= static_cast<std::ptrdiff_t>(s.size()) &&
                std::string_view(begin_ + size_, s.size()) == s) {
                size_ += s.size();  // equal to the input that follows: stay a view
                return;
            }
            startCopy();
        }
        buffer_.append(s);
    }
    void appendOther(char c) { appendOther(std::string_view(&c, 1)); }
    // Appends input bytes with ASCII upper-case letters lower-cased.
    void appendInputLowerCase(const char* s, std::size_t n);
    // The text so far; a view into the input or into the private buffer.
    std::string_view view() const { return copied() ? std::string_view(buffer_) : std::string_view(begin_, size_); }
    // The final text: a view into the input, or a copy in the arena.
    std::string_view finish(Arena& arena) const {
        return size_ == kCopied ? arena.copy(buffer_) : std::string_view(begin_, size_);
    }
    void setLimit(const char* limit) { limit_ = limit; }
    // finish() for a tag name, with lookupTag of the name in `tag`.
    inline std::string_view finishTagName(Arena& arena, Tag& tag) const;

private:
    // appendInput's copy: switches to the private buffer where the text has
    // not yet, and appends.
    void appendCopied(const char* s, std::size_t n);
    void startCopy() {
        buffer_.assign(begin_ ? begin_ : "", size_);
        begin_ = nullptr;
        size_ = kCopied;
    }
    // A view: [begin_, begin_ + size_). A copy in buffer_: begin_ null and
    // size_ kCopied, so that each case tests one field and a reset stores
    // two.
    static constexpr std::size_t kCopied = ~std::size_t{0};
    const char* begin_ = nullptr;
    std::size_t size_ = 0;
    const char* limit_ = nullptr;  // end of the input
    std::string buffer_;
};

// Reads `input` (which must outlive the tokens) into tokens. CR LF and lone
// CR become LF on the way. Character data arrives in runs, at most one run
// between two other tokens: the tokenizer reads a whole tag before it
// hands out the text in front of it. Tree construction must make its
// state switches (setState, setAllowCDATA) after a token and before the
// next call.
struct Tokenizer {
    Tokenizer(std::string_view input, Arena& arena);
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // The next token; after EndOfFile it keeps returning EndOfFile. The
    // token lies in the tokenizer and is the caller's to change until the
    // next call, so that it is not copied on its way (only in the fields
    // its kind uses: see tag_); its views stay valid
    // until the arena is reset (they point into the input or the arena),
    // the attribute array until the next call.
    // The token that waits behind a character run is handed out inline:
    // every other call runs the state machine, whose size makes each call
    // of it costly.
    Token& next() {
        if (!pending_) return readToken();
        pending_ = false;
        return *done_;
    }
    // The same, copied into `token`.
    void next(Token& token) { token = next(); }

    // Switches made by tree construction (RCDATA for title/textarea,
    // RAWTEXT, script data, PLAINTEXT) and by the tests.
    void setState(TokenizerState state) { state_ = state; }
    TokenizerState state() const { return state_; }
    // The last start tag name, for "appropriate end tag" checks. The
    // tokenizer also records every start tag it emits by itself.
    void setLastStartTag(std::string_view lowerCaseName) { lastStartTag_ = lowerCaseName; }
    // Whether "<![CDATA[" opens a CDATA section: true when the adjusted
    // current node is not an element in the HTML namespace.
    void setAllowCDATA(bool allow) { allowCDATA_ = allow; }

private:
    // What sets the text states (13.2.5.1-5) apart; they share one loop.
    struct TextRules {
        bool tags = true;                                    // '<' may open a tag (all but PLAINTEXT)
        TokenizerState lessThanSign = TokenizerState::Data;  // the state '<' leads to
        bool references = false;                             // '&' opens a character reference (Data, RCDATA)
        bool nulKept = false;                                // U+0000 stays (Data); elsewhere it becomes U+FFFD
    };
    // The states of one level of script data escaping (escaped, double
    // escaped), which share their code.
    struct ScriptEscape;
    static const ScriptEscape kEscaped, kDoubleEscaped;

    Token& readToken();
    inline void run();

    // One function per state, in the order of 13.2.5. Each consumes input
    // and sets state_; it returns true when it has completed a token,
    // done_ (which ends run()). The ones declared inline are the states
    // ordinary markup passes through; tokenizer.cpp inlines them into
    // run().
    inline bool dataState();
    bool rcdataState();
    inline bool rawtextState();
    inline bool scriptDataState();
    bool plaintextState();
    inline bool tagOpenState();
    inline bool endTagOpenState();
    inline bool tagNameState();
    bool rcdataLessThanSignState();
    bool rcdataEndTagOpenState();
    bool rcdataEndTagNameState();
    bool rawtextLessThanSignState();
    bool rawtextEndTagOpenState();
    bool rawtextEndTagNameState();
    bool scriptDataLessThanSignState();
    bool scriptDataEndTagOpenState();
    bool scriptDataEndTagNameState();
    bool scriptDataEscapeStartState();
    bool scriptDataEscapeStartDashState();
    bool scriptDataEscapedState();
    bool scriptDataEscapedDashState();
    bool scriptDataEscapedDashDashState();
    bool scriptDataEscapedLessThanSignState();
    bool scriptDataEscapedEndTagOpenState();
    bool scriptDataEscapedEndTagNameState();
    bool scriptDataDoubleEscapeStartState();
    bool scriptDataDoubleEscapedState();
    bool scriptDataDoubleEscapedDashState();
    bool scriptDataDoubleEscapedDashDashState();
    bool scriptDataDoubleEscapedLessThanSignState();
    bool scriptDataDoubleEscapeEndState();
    inline bool beforeAttributeNameState();
    inline bool attributeNameState();
    inline bool afterAttributeNameState();
    inline bool beforeAttributeValueState();
    inline bool attributeValueDoubleQuotedState();
    inline bool attributeValueSingleQuotedState();
    inline bool attributeValueUnquotedState();
    inline bool afterAttributeValueQuotedState();
    bool selfClosingStartTagState();
    bool bogusCommentState();
    bool markupDeclarationOpenState();
    bool commentStartState();
    bool commentStartDashState();
    inline bool commentState();
    bool commentLessThanSignState();
    bool commentLessThanSignBangState();
    bool commentLessThanSignBangDashState();
    bool commentLessThanSignBangDashDashState();
    bool commentEndDashState();
    bool commentEndState();
    bool commentEndBangState();
    bool doctypeState();
    bool beforeDoctypeNameState();
    bool doctypeNameState();
    bool afterDoctypeNameState();
    bool afterDoctypePublicKeywordState();
    bool beforeDoctypePublicIdentifierState();
    bool doctypePublicIdentifierDoubleQuotedState();
    bool doctypePublicIdentifierSingleQuotedState();
    bool afterDoctypePublicIdentifierState();
    bool betweenDoctypePublicAndSystemIdentifiersState();
    bool afterDoctypeSystemKeywordState();
    bool beforeDoctypeSystemIdentifierState();
    bool doctypeSystemIdentifierDoubleQuotedState();
    bool doctypeSystemIdentifierSingleQuotedState();
    bool afterDoctypeSystemIdentifierState();
    bool bogusDoctypeState();
    bool cdataSectionState();
    bool cdataSectionBracketState();
    bool cdataSectionEndState();

    // The shapes that several states share.
    template <TextRules rules>
    bool textState();
    bool lessThanSignInText(TokenizerState textState, TokenizerState endTagOpenState);
    bool endTagOpenInText(TokenizerState textState, TokenizerState endTagNameState);
    bool endTagNameInText(TokenizerState textState);
    bool escapedScriptData(const ScriptEscape& level);
    bool escapedScriptDataDash(const ScriptEscape& level, bool dashDash);
    bool doubleEscapeBoundary(TokenizerState ifScript, TokenizerState otherwise);
    template <char quote>
    bool attributeValueQuoted();
    bool beforeDoctypeIdentifier(bool& hasId, TokenizerState doubleQuoted, TokenizerState singleQuoted);
    bool doctypeIdentifier(TokenText& id, char quote, TokenizerState after);
    void consumeCharacterReference(TokenText& out, bool inAttribute);

    // Each emit function completes its token, points done_ at it and
    // returns true, the state functions' "token complete".
    bool emitTag();
    // emitTag from the tag name state, which no attribute has reached yet,
    // and from the attribute value states, which always have one pending.
    bool emitTagWithNoAttributePending();
    bool emitTagWithAttributePending();
    bool emitComment();
    bool emitDoctype();
    bool emitEof();
    void startTag(TokenKind kind);
    inline void startAttribute();
    inline void commitAttribute();
    inline void commitPendingAttribute();  // commitAttribute where inAttribute_ is known to be set
    void keepAttributeOutOfLine();
    void startDoctype();
    bool appropriateEndTag() const;
    const char* skipCarriageReturn(const char* q, TokenText& out);
    int current();
    void appendCurrent(TokenText& out);

    const char* p_;
    const char* begin_;
    const char* end_;
    // The input's first CR or U+0000, or its end: before it, the scans of
    // text and attribute values look for neither, and current() tests
    // neither CR nor the end.
    const char* plainEnd_;
    Arena& arena_;
    TokenizerState state_ = TokenizerState::Data;
    bool allowCDATA_ = false;
    bool pending_ = false;  // a token waits behind a flushed Character run
    // Tags, the most frequent tokens, and character runs have a token of
    // their own, in which each emit sets only the fields its kind uses:
    // the others keep their defaults, and clearing the whole token for
    // each would cost more than filling it.
    Token ready_;            // a comment, doctype or end of file token
    Token tag_;              // a start or end tag token
    Token chars_;            // the character run handed out before done_
    Token* done_ = &ready_;  // the token run() completed
    std::string_view lastStartTag_;
    const char* lessThan_ = nullptr;  // the '<' that opened the current tag-like construct

    TokenText text_;  // pending character data
    bool textHasNul_ = false;
    TokenKind tagKind_ = TokenKind::StartTag;
    TokenText tagName_;
    bool selfClosing_ = false;
    bool inAttribute_ = false;
    TokenText attrName_, attrValue_;
    // The start tag's attributes are the first attributeCount_; the vector
    // only grows, so that tags after the first allocate nothing.
    std::vector<TokenAttribute> attributes_;
    std::size_t attributeSlots_ = 0;  // attributes_.size(), one load for the test of each attribute
    std::size_t attributeCount_ = 0;
    TokenText comment_;  // comment data; doctype name
    TokenText publicId_, systemId_;
    bool hasName_ = false, hasPublicId_ = false, hasSystemId_ = false, forceQuirks_ = false;
};

}  // namespace html
