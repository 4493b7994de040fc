#pragma once
// The HTML tokenizer: one explicit state machine whose states carry the
// names of the WHATWG tokenization section. It reads the page's bytes as
// UTF-8 without decoding them first; bytes that are not valid UTF-8 pass
// through unchanged. Tokens hold string views into the input wherever the
// text needs no change, otherwise into the arena.
#include <cstddef>
#include <cstdint>
#include <string_view>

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

    // StartTag / EndTag. Every attribute of the tag, in source order,
    // repeated names included; valid until the next call of next().
    std::string_view name;  // lower-cased; doctype name for Doctype
    Tag tag = Tag::Unknown;
    bool selfClosing = false;
    const TokenAttribute* attributes = nullptr;
    std::size_t attributeCount = 0;

    // Doctype.
    std::string_view publicId, systemId;
    bool hasName = false, hasPublicId = false, hasSystemId = false, forceQuirks = false;

    // Comment text, or Character data: a run of characters (may hold
    // U+0000 and white space; the tree builder splits as needed).
    std::string_view data;
};

// Tokenizer states, named as in the standard.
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

struct TokenizerImpl;

struct Tokenizer {
    Tokenizer(std::string_view input, Arena& arena);
    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // Fills `token` with the next token; after EndOfFile it keeps
    // returning EndOfFile. The token's views stay valid until the arena
    // is reset, the attribute array until the next call.
    void next(Token& token);

    // Switches made by tree construction (RCDATA for title/textarea,
    // RAWTEXT, script data, PLAINTEXT) and by the tests.
    void setState(TokenizerState state);
    // The last start tag name, for "appropriate end tag" checks.
    void setLastStartTag(std::string_view lowerCaseName);
    // Whether "<![CDATA[" opens a CDATA section: true when the adjusted
    // current node is not an element in the HTML namespace.
    void setAllowCDATA(bool allow);

    TokenizerImpl* impl;
};

}  // namespace html
