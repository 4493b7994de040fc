#pragma once
// The HTML tokenizer: one explicit state machine whose states carry the
// names of the WHATWG tokenization section. It reads the page's bytes as
// UTF-8 without decoding them first; bytes that are not valid UTF-8 pass
// through unchanged. Tokens hold string views into the input wherever the
// text needs no change, otherwise into the arena.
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

struct Token {
    TokenKind kind = TokenKind::EndOfFile;

    // StartTag / EndTag. Every attribute of a start tag, in source order,
    // repeated names included (the array is valid until the next call of
    // next(), the strings until the arena is reset); end tags carry none.
    std::string_view name;  // lower-cased; doctype name for Doctype
    Tag tag = Tag::Unknown;  // lookupTag(name) for tags
    bool selfClosing = false;
    const TokenAttribute* attributes = nullptr;
    std::size_t attributeCount = 0;

    // Doctype.
    std::string_view publicId, systemId;
    bool hasName = false, hasPublicId = false, hasSystemId = false, forceQuirks = false;

    // Comment text, or Character data: a run of characters (may hold
    // U+0000 and white space; the tree builder splits as needed).
    std::string_view data;
    // Character: whether data holds a U+0000 (only possible from the Data
    // and CDATA section states; elsewhere U+0000 becomes U+FFFD).
    bool hasNul = false;
};

// Tokenizer states, named as in the standard. The character reference
// states are run in one go wherever a reference starts, so they are never
// the current state; setting one of them means Data.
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
    CDATASectionEnd, CharacterReference, NamedCharacterReference, AmbiguousAmpersand,
    NumericCharacterReference, HexadecimalCharacterReferenceStart,
    DecimalCharacterReferenceStart, HexadecimalCharacterReference,
    DecimalCharacterReference, NumericCharacterReferenceEnd
};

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
        copied_ = false;
    }
    bool empty() const { return copied_ ? buffer_.empty() : size_ == 0; }
    // Appends input bytes [s, s + n).
    void appendInput(const char* s, std::size_t n) {
        if (!copied_) {
            if (size_ == 0) {
                begin_ = s;
                size_ = n;
                return;
            }
            if (begin_ + size_ == s) {
                size_ += n;
                return;
            }
            startCopy();
        }
        buffer_.append(s, n);
    }
    // Appends bytes that are not (or not known to be) the input's next ones.
    void appendOther(std::string_view s) {
        if (!copied_) {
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
    std::string_view view() const { return copied_ ? std::string_view(buffer_) : std::string_view(begin_, size_); }
    // The final text: a view into the input, or a copy in the arena.
    std::string_view finish(Arena& arena) const { return copied_ ? arena.copy(buffer_) : std::string_view(begin_, size_); }
    void setLimit(const char* limit) { limit_ = limit; }

private:
    void startCopy() {
        buffer_.assign(begin_ ? begin_ : "", size_);
        copied_ = true;
    }
    const char* begin_ = nullptr;
    std::size_t size_ = 0;
    bool copied_ = false;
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

    // Fills `token` with the next token; after EndOfFile it keeps
    // returning EndOfFile. The token's views stay valid until the arena
    // is reset (they point into the input or the arena), the attribute
    // array until the next call.
    void next(Token& token);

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
    TokenKind run();
    void startTag(TokenKind kind);
    void startAttribute();
    void commitAttribute();
    void startDoctype();
    bool appropriateEndTag() const;
    TokenKind emitTag();
    TokenKind emitComment();
    TokenKind emitDoctype();
    TokenKind emitEof();
    const char* skipCarriageReturn(const char* q, TokenText& out);
    void consumeCharacterReference(TokenText& out, bool inAttribute);
    bool endTagNameInText(TokenizerState textState);
    int current();
    void appendCurrent(TokenText& out);

    const char* p_;
    const char* begin_;
    const char* end_;
    Arena& arena_;
    TokenizerState state_ = TokenizerState::Data;
    bool allowCDATA_ = false;
    bool eof_ = false;
    bool pending_ = false;  // a token waits behind a flushed Character run
    Token ready_;  // the token run() completed
    std::string_view lastStartTag_;
    const char* lessThan_ = nullptr;  // the '<' that opened the current tag-like construct

    TokenText text_;  // pending character data
    bool textHasNul_ = false;
    TokenKind tagKind_ = TokenKind::StartTag;
    TokenText tagName_;
    bool selfClosing_ = false;
    bool inAttribute_ = false;
    TokenText attrName_, attrValue_;
    std::vector<TokenAttribute> attributes_;
    TokenText comment_;  // comment data; doctype name
    TokenText publicId_, systemId_;
    bool hasName_ = false, hasPublicId_ = false, hasSystemId_ = false, forceQuirks_ = false;
};

}  // namespace html
