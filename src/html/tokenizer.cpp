#include "html/tokenizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "html/entities.h"

// SITEDEX_NO_SIMD keeps the scalar scans, so that path is built and tested
// on machines that have SSE2 as well.
#if defined(__SSE2__) && !defined(SITEDEX_NO_SIMD)
#define SITEDEX_SSE2_SCAN 1
#include <emmintrin.h>
#endif

namespace html {
namespace {

using S = TokenizerState;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr int kEof = -1;

constexpr bool isAsciiAlpha(int c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; }
constexpr bool isAsciiUpper(int c) { return static_cast<unsigned>(c - 'A') < 26u; }
constexpr bool isAsciiDigit(int c) { return static_cast<unsigned>(c - '0') < 10u; }
constexpr bool isAsciiAlnum(int c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
constexpr bool isAsciiHex(int c) { return isAsciiDigit(c) || static_cast<unsigned>((c | 0x20) - 'a') < 6u; }
// Tab, LF, FF, space; CR counts too because it always stands for an LF.
constexpr bool isSpace(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r'; }
constexpr char toLower(char c) { return isAsciiUpper(static_cast<unsigned char>(c)) ? static_cast<char>(c + 0x20) : c; }

// First byte in [p, end) equal to one of Cs, or end.
template <char... Cs>
inline const char* scanFor(const char* p, const char* end) {
#if defined(SITEDEX_SSE2_SCAN)
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_setzero_si128();
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(Cs)))), ...);
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && ((*p != Cs) && ...)) ++p;
    return p;
}

using ByteSet = std::array<bool, 256>;

constexpr ByteSet bytesExcept(std::string_view stops, bool stopAtUpper) {
    ByteSet set{};
    for (int i = 0; i < 256; ++i) set[i] = !(stopAtUpper && isAsciiUpper(i));
    for (char c : stops) set[static_cast<unsigned char>(c)] = false;
    return set;
}

// Bytes that the tag name, attribute name and unquoted attribute value
// states append unchanged.
constexpr ByteSet kTagNamePlain = bytesExcept(std::string_view("\t\n\f\r />\0", 8), true);
constexpr ByteSet kAttributeNamePlain = bytesExcept(std::string_view("\t\n\f\r />=\0", 9), true);
constexpr ByteSet kUnquotedValuePlain = bytesExcept(std::string_view("\t\n\f\r &>\0", 8), false);

inline const char* scanPlain(const ByteSet& plain, const char* p, const char* end) {
    while (p < end && plain[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// Replacements for numeric references to the C1 control range, which
// legacy pages use meaning windows-1252.
constexpr std::array<char32_t, 32> kC1Replacements = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char32_t adjustNumericReference(char32_t code) {
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
    if (code >= 0x80 && code <= 0x9F && kC1Replacements[code - 0x80] != 0) return kC1Replacements[code - 0x80];
    return code;
}

std::size_t encodeUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Whether [p, end) starts with `word`, ASCII case-insensitively (`word` is lower case).
bool startsWithIgnoringCase(const char* p, const char* end, std::string_view word) {
    if (end - p < static_cast<std::ptrdiff_t>(word.size())) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (toLower(p[i]) != word[i]) return false;
    return true;
}

bool startsWith(const char* p, const char* end, std::string_view word) {
    return end - p >= static_cast<std::ptrdiff_t>(word.size()) && std::memcmp(p, word.data(), word.size()) == 0;
}

}  // namespace

void TokenText::appendInputLowerCase(const char* s, std::size_t n) {
    const char* upper = std::find_if(s, s + n, [](char c) { return isAsciiUpper(static_cast<unsigned char>(c)); });
    if (upper == s + n) {
        appendInput(s, n);
        return;
    }
    appendInput(s, static_cast<std::size_t>(upper - s));
    if (!copied_) startCopy();
    for (const char* c = upper; c < s + n; ++c) buffer_.push_back(toLower(*c));
}

Tokenizer::Tokenizer(std::string_view input, Arena& arena)
    : p_(input.data()), begin_(input.data()), end_(input.data() + input.size()), arena_(arena) {
    for (TokenText* t : {&text_, &tagName_, &attrName_, &attrValue_, &comment_, &publicId_, &systemId_})
        t->setLimit(end_);
}

void Tokenizer::next(Token& token) {
    if (pending_) {
        pending_ = false;
        token = ready_;
        return;
    }
    if (eof_) {
        token = Token{};
        return;
    }
    const TokenKind kind = run();
    (void)kind;
    if (!text_.empty()) {
        Token chars;
        chars.kind = TokenKind::Character;
        chars.data = text_.finish(arena_);
        chars.hasNul = textHasNul_;
        text_.reset();
        textHasNul_ = false;
        token = chars;
        pending_ = true;
        return;
    }
    token = ready_;
}

// The character at p_ with CR LF and lone CR read as LF (a CR before an
// LF is skipped); kEof at the end. Does not consume.
int Tokenizer::current() {
    if (p_ == end_) return kEof;
    if (*p_ == '\r') {
        if (p_ + 1 < end_ && p_[1] == '\n') ++p_;
        return '\n';
    }
    return static_cast<unsigned char>(*p_);
}

// Appends the character at p_ (as read by current()) and consumes it.
void Tokenizer::appendCurrent(TokenText& out) {
    if (*p_ == '\r')
        out.appendOther('\n');
    else
        out.appendInput(p_, 1);
    ++p_;
}

void Tokenizer::startTag(TokenKind kind) {
    tagKind_ = kind;
    tagName_.reset();
    selfClosing_ = false;
    inAttribute_ = false;
    attributes_.clear();
}

void Tokenizer::startAttribute() {
    commitAttribute();
    attrName_.reset();
    attrValue_.reset();
    inAttribute_ = true;
}

void Tokenizer::commitAttribute() {
    if (!inAttribute_) return;
    inAttribute_ = false;
    if (tagKind_ == TokenKind::StartTag) attributes_.push_back({attrName_.finish(arena_), attrValue_.finish(arena_)});
}

bool Tokenizer::appropriateEndTag() const {
    return !lastStartTag_.empty() && tagName_.view() == lastStartTag_;
}

TokenKind Tokenizer::emitTag() {
    commitAttribute();
    ready_ = Token{};
    ready_.kind = tagKind_;
    ready_.name = tagName_.finish(arena_);
    ready_.tag = lookupTag(ready_.name);
    ready_.selfClosing = selfClosing_;
    if (tagKind_ == TokenKind::StartTag) {
        ready_.attributes = attributes_.data();
        ready_.attributeCount = attributes_.size();
        lastStartTag_ = ready_.name;
    }
    state_ = S::Data;
    return tagKind_;
}

TokenKind Tokenizer::emitComment() {
    ready_ = Token{};
    ready_.kind = TokenKind::Comment;
    ready_.data = comment_.finish(arena_);
    state_ = S::Data;
    return TokenKind::Comment;
}

TokenKind Tokenizer::emitDoctype() {
    ready_ = Token{};
    ready_.kind = TokenKind::Doctype;
    ready_.hasName = hasName_;
    if (hasName_) ready_.name = comment_.finish(arena_);
    ready_.hasPublicId = hasPublicId_;
    if (hasPublicId_) ready_.publicId = publicId_.finish(arena_);
    ready_.hasSystemId = hasSystemId_;
    if (hasSystemId_) ready_.systemId = systemId_.finish(arena_);
    ready_.forceQuirks = forceQuirks_;
    state_ = S::Data;
    return TokenKind::Doctype;
}

TokenKind Tokenizer::emitEof() {
    ready_ = Token{};
    eof_ = true;
    return TokenKind::EndOfFile;
}

void Tokenizer::startDoctype() {
    comment_.reset();
    publicId_.reset();
    systemId_.reset();
    hasName_ = hasPublicId_ = hasSystemId_ = forceQuirks_ = false;
}

// Character reference state and the states it leads to, run in one go:
// p_ is just past the '&'. Appends the decoded reference, or the text as
// written when it is none, to `out`.
void Tokenizer::consumeCharacterReference(TokenText& out, bool inAttribute) {
    const char* amp = p_ - 1;
    const char* p = p_;
    if (p == end_) {
        out.appendInput(amp, 1);
        return;
    }
    if (*p == '#') {
        // Numeric character reference.
        ++p;
        const bool hex = p < end_ && (*p | 0x20) == 'x';
        if (hex) ++p;
        const char* digits = p;
        char32_t code = 0;
        if (hex) {
            for (; p < end_ && isAsciiHex(static_cast<unsigned char>(*p)); ++p) {
                const int c = static_cast<unsigned char>(*p);
                code = std::min<char32_t>(code * 16 + (isAsciiDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10), 0x110000);
            }
        } else {
            for (; p < end_ && isAsciiDigit(static_cast<unsigned char>(*p)); ++p)
                code = std::min<char32_t>(code * 10 + (*p - '0'), 0x110000);
        }
        if (p == digits) {  // no digits: "&#" or "&#x" stays as written
            out.appendInput(amp, static_cast<std::size_t>(p - amp));
            p_ = p;
            return;
        }
        if (p < end_ && *p == ';') ++p;
        p_ = p;
        char utf8[4];
        out.appendOther(std::string_view(utf8, encodeUtf8(adjustNumericReference(code), utf8)));
        return;
    }
    if (!isAsciiAlnum(static_cast<unsigned char>(*p))) {
        out.appendInput(amp, 1);
        return;
    }
    // Named character reference: the longest name in the table.
    const char* run = p;
    while (run < end_ && isAsciiAlnum(static_cast<unsigned char>(*run))) ++run;
    const auto length = static_cast<std::size_t>(run - p);
    if (run < end_ && *run == ';' && length + 1 <= kMaxEntityNameLength) {
        if (const NamedEntity* e = findEntity(std::string_view(p, length + 1))) {
            out.appendOther(e->value);
            p_ = run + 1;
            return;
        }
    }
    for (std::size_t k = std::min(length, kMaxLegacyEntityNameLength); k > 0; --k) {
        const NamedEntity* e = findEntity(std::string_view(p, k));
        if (e == nullptr) continue;
        // In attribute values, "&amp=" and "&ampx" stay as written.
        if (inAttribute && (k < length || (p + k < end_ && p[k] == '='))) break;
        out.appendOther(e->value);
        p_ = p + k;
        return;
    }
    // No reference (ambiguous ampersand): the text stays as written.
    out.appendInput(amp, static_cast<std::size_t>(run - amp));
    p_ = run;
}

// The RCDATA / RAWTEXT / script data (escaped) end tag name states: p_ is
// at the first letter after "</". Returns true when an end tag was
// emitted; otherwise the state to go on with has been set.
bool Tokenizer::endTagNameInText(TokenizerState textState) {
    const char* q = p_;
    while (q < end_ && isAsciiAlpha(static_cast<unsigned char>(*q))) ++q;
    tagName_.appendInputLowerCase(p_, static_cast<std::size_t>(q - p_));
    const int c = q < end_ ? static_cast<unsigned char>(*q) : kEof;
    if ((isSpace(c) || c == '/' || c == '>') && appropriateEndTag()) {
        p_ = q + 1;
        if (c == '>') return true;
        state_ = c == '/' ? S::SelfClosingStartTag : S::BeforeAttributeName;
        return false;
    }
    text_.appendInput(lessThan_, static_cast<std::size_t>(q - lessThan_));
    p_ = q;
    state_ = textState;
    return false;
}

// Runs the state machine until a token other than characters is complete;
// characters on the way collect in text_.
TokenKind Tokenizer::run() {
    for (;;) {
        switch (state_) {
        case S::Data: {
            const char* p = p_;
            for (;;) {
                const char* q = scanFor<'<', '&', '\r', '\0'>(p, end_);
                if (q != p) text_.appendInput(p, static_cast<std::size_t>(q - p));
                if (q == end_) {
                    p_ = q;
                    return emitEof();
                }
                if (*q == '<') {
                    lessThan_ = q;
                    p_ = q + 1;
                    state_ = S::TagOpen;
                    break;
                }
                if (*q == '&') {
                    p_ = q + 1;
                    consumeCharacterReference(text_, false);
                    p = p_;
                } else if (*q == '\r') {
                    p = skipCarriageReturn(q, text_);
                } else {  // U+0000 goes to tree construction as it is
                    text_.appendInput(q, 1);
                    textHasNul_ = true;
                    p = q + 1;
                }
            }
            break;
        }
        case S::RCDATA: {
            const char* p = p_;
            for (;;) {
                const char* q = scanFor<'<', '&', '\r', '\0'>(p, end_);
                if (q != p) text_.appendInput(p, static_cast<std::size_t>(q - p));
                if (q == end_) {
                    p_ = q;
                    return emitEof();
                }
                if (*q == '<') {
                    lessThan_ = q;
                    p_ = q + 1;
                    state_ = S::RCDATALessThanSign;
                    break;
                }
                if (*q == '&') {
                    p_ = q + 1;
                    consumeCharacterReference(text_, false);
                    p = p_;
                } else if (*q == '\r') {
                    p = skipCarriageReturn(q, text_);
                } else {
                    text_.appendOther(kReplacement);
                    p = q + 1;
                }
            }
            break;
        }
        case S::RAWTEXT:
        case S::ScriptData:
        case S::PLAINTEXT: {
            const char* p = p_;
            for (;;) {
                const char* q = state_ == S::PLAINTEXT ? scanFor<'\r', '\0'>(p, end_) : scanFor<'<', '\r', '\0'>(p, end_);
                if (q != p) text_.appendInput(p, static_cast<std::size_t>(q - p));
                if (q == end_) {
                    p_ = q;
                    return emitEof();
                }
                if (*q == '<') {
                    lessThan_ = q;
                    p_ = q + 1;
                    state_ = state_ == S::RAWTEXT ? S::RAWTEXTLessThanSign : S::ScriptDataLessThanSign;
                    break;
                }
                if (*q == '\r') {
                    p = skipCarriageReturn(q, text_);
                } else {
                    text_.appendOther(kReplacement);
                    p = q + 1;
                }
            }
            break;
        }
        case S::TagOpen: {
            const int c = current();
            if (c == '!') {
                ++p_;
                state_ = S::MarkupDeclarationOpen;
            } else if (c == '/') {
                ++p_;
                state_ = S::EndTagOpen;
            } else if (isAsciiAlpha(c)) {
                startTag(TokenKind::StartTag);
                state_ = S::TagName;
            } else if (c == '?') {
                comment_.reset();
                state_ = S::BogusComment;
            } else {
                text_.appendInput(lessThan_, 1);
                state_ = S::Data;
            }
            break;
        }
        case S::EndTagOpen: {
            const int c = current();
            if (isAsciiAlpha(c)) {
                startTag(TokenKind::EndTag);
                state_ = S::TagName;
            } else if (c == '>') {
                ++p_;
                state_ = S::Data;
            } else if (c == kEof) {
                text_.appendInput(lessThan_, 2);
                state_ = S::Data;
            } else {
                comment_.reset();
                state_ = S::BogusComment;
            }
            break;
        }
        case S::TagName: {
            for (;;) {
                const char* q = scanPlain(kTagNamePlain, p_, end_);
                if (q != p_) tagName_.appendInput(p_, static_cast<std::size_t>(q - p_));
                p_ = q;
                if (q == end_) return emitEof();
                const char c = *q;
                ++p_;
                if (isSpace(c)) {
                    state_ = S::BeforeAttributeName;
                    break;
                }
                if (c == '/') {
                    state_ = S::SelfClosingStartTag;
                    break;
                }
                if (c == '>') return emitTag();
                if (c == '\0')
                    tagName_.appendOther(kReplacement);
                else
                    tagName_.appendInputLowerCase(q, 1);
            }
            break;
        }
        case S::RCDATALessThanSign:
        case S::RAWTEXTLessThanSign:
        case S::ScriptDataLessThanSign: {
            const int c = current();
            const S text = state_ == S::RCDATALessThanSign  ? S::RCDATA
                           : state_ == S::RAWTEXTLessThanSign ? S::RAWTEXT
                                                               : S::ScriptData;
            if (c == '/') {
                ++p_;
                state_ = text == S::RCDATA    ? S::RCDATAEndTagOpen
                         : text == S::RAWTEXT ? S::RAWTEXTEndTagOpen
                                              : S::ScriptDataEndTagOpen;
            } else if (c == '!' && text == S::ScriptData) {
                ++p_;
                text_.appendInput(lessThan_, 2);
                state_ = S::ScriptDataEscapeStart;
            } else {
                text_.appendInput(lessThan_, 1);
                state_ = text;
            }
            break;
        }
        case S::RCDATAEndTagOpen:
        case S::RAWTEXTEndTagOpen:
        case S::ScriptDataEndTagOpen:
        case S::ScriptDataEscapedEndTagOpen: {
            const S text = state_ == S::RCDATAEndTagOpen    ? S::RCDATA
                           : state_ == S::RAWTEXTEndTagOpen ? S::RAWTEXT
                           : state_ == S::ScriptDataEndTagOpen ? S::ScriptData
                                                               : S::ScriptDataEscaped;
            if (p_ < end_ && isAsciiAlpha(static_cast<unsigned char>(*p_))) {
                startTag(TokenKind::EndTag);
                state_ = text == S::RCDATA    ? S::RCDATAEndTagName
                         : text == S::RAWTEXT ? S::RAWTEXTEndTagName
                         : text == S::ScriptData ? S::ScriptDataEndTagName
                                                 : S::ScriptDataEscapedEndTagName;
            } else {
                text_.appendInput(lessThan_, 2);
                state_ = text;
            }
            break;
        }
        case S::RCDATAEndTagName:
            if (endTagNameInText(S::RCDATA)) return emitTag();
            break;
        case S::RAWTEXTEndTagName:
            if (endTagNameInText(S::RAWTEXT)) return emitTag();
            break;
        case S::ScriptDataEndTagName:
            if (endTagNameInText(S::ScriptData)) return emitTag();
            break;
        case S::ScriptDataEscapedEndTagName:
            if (endTagNameInText(S::ScriptDataEscaped)) return emitTag();
            break;
        case S::ScriptDataEscapeStart:
        case S::ScriptDataEscapeStartDash: {
            if (p_ < end_ && *p_ == '-') {
                text_.appendInput(p_, 1);
                ++p_;
                state_ = state_ == S::ScriptDataEscapeStart ? S::ScriptDataEscapeStartDash : S::ScriptDataEscapedDashDash;
            } else {
                state_ = S::ScriptData;
            }
            break;
        }
        case S::ScriptDataEscaped:
        case S::ScriptDataDoubleEscaped: {
            const bool dbl = state_ == S::ScriptDataDoubleEscaped;
            const char* p = p_;
            for (;;) {
                const char* q = scanFor<'-', '<', '\r', '\0'>(p, end_);
                if (q != p) text_.appendInput(p, static_cast<std::size_t>(q - p));
                p_ = q;
                if (q == end_) return emitEof();
                if (*q == '-') {
                    text_.appendInput(q, 1);
                    p_ = q + 1;
                    state_ = dbl ? S::ScriptDataDoubleEscapedDash : S::ScriptDataEscapedDash;
                    break;
                }
                if (*q == '<') {
                    lessThan_ = q;
                    p_ = q + 1;
                    if (dbl) {
                        text_.appendInput(q, 1);
                        state_ = S::ScriptDataDoubleEscapedLessThanSign;
                    } else {
                        state_ = S::ScriptDataEscapedLessThanSign;
                    }
                    break;
                }
                if (*q == '\r') {
                    p = skipCarriageReturn(q, text_);
                } else {
                    text_.appendOther(kReplacement);
                    p = q + 1;
                }
            }
            break;
        }
        case S::ScriptDataEscapedDash:
        case S::ScriptDataEscapedDashDash:
        case S::ScriptDataDoubleEscapedDash:
        case S::ScriptDataDoubleEscapedDashDash: {
            const bool dbl = state_ == S::ScriptDataDoubleEscapedDash || state_ == S::ScriptDataDoubleEscapedDashDash;
            const bool dashDash = state_ == S::ScriptDataEscapedDashDash || state_ == S::ScriptDataDoubleEscapedDashDash;
            const int c = current();
            if (c == kEof) return emitEof();
            if (c == '-') {
                text_.appendInput(p_++, 1);
                state_ = dbl ? S::ScriptDataDoubleEscapedDashDash : S::ScriptDataEscapedDashDash;
            } else if (c == '<') {
                lessThan_ = p_;
                if (dbl) text_.appendInput(p_, 1);
                ++p_;
                state_ = dbl ? S::ScriptDataDoubleEscapedLessThanSign : S::ScriptDataEscapedLessThanSign;
            } else if (c == '>' && dashDash) {
                text_.appendInput(p_++, 1);
                state_ = S::ScriptData;
            } else if (c == 0) {
                ++p_;
                text_.appendOther(kReplacement);
                state_ = dbl ? S::ScriptDataDoubleEscaped : S::ScriptDataEscaped;
            } else {
                appendCurrent(text_);
                state_ = dbl ? S::ScriptDataDoubleEscaped : S::ScriptDataEscaped;
            }
            break;
        }
        case S::ScriptDataEscapedLessThanSign: {
            const int c = current();
            if (c == '/') {
                ++p_;
                state_ = S::ScriptDataEscapedEndTagOpen;
            } else if (isAsciiAlpha(c)) {
                text_.appendInput(lessThan_, 1);
                state_ = S::ScriptDataDoubleEscapeStart;
            } else {
                text_.appendInput(lessThan_, 1);
                state_ = S::ScriptDataEscaped;
            }
            break;
        }
        case S::ScriptDataDoubleEscapeStart:
        case S::ScriptDataDoubleEscapeEnd: {
            // The letters form the temporary buffer; "script" toggles.
            const bool start = state_ == S::ScriptDataDoubleEscapeStart;
            const char* q = p_;
            while (q < end_ && isAsciiAlpha(static_cast<unsigned char>(*q))) ++q;
            const bool isScript = q - p_ == 6 && startsWithIgnoringCase(p_, q, "script");
            text_.appendInput(p_, static_cast<std::size_t>(q - p_));
            p_ = q;
            const int c = current();
            if (isSpace(c) || c == '/' || c == '>') {
                appendCurrent(text_);
                if (start)
                    state_ = isScript ? S::ScriptDataDoubleEscaped : S::ScriptDataEscaped;
                else
                    state_ = isScript ? S::ScriptDataEscaped : S::ScriptDataDoubleEscaped;
            } else {
                state_ = start ? S::ScriptDataEscaped : S::ScriptDataDoubleEscaped;
            }
            break;
        }
        case S::ScriptDataDoubleEscapedLessThanSign: {
            if (p_ < end_ && *p_ == '/') {
                text_.appendInput(p_++, 1);
                state_ = S::ScriptDataDoubleEscapeEnd;
            } else {
                state_ = S::ScriptDataDoubleEscaped;
            }
            break;
        }
        case S::BeforeAttributeName: {
            int c = current();
            while (isSpace(c)) {
                ++p_;
                c = current();
            }
            if (c == '/' || c == '>' || c == kEof) {
                state_ = S::AfterAttributeName;
            } else {
                startAttribute();
                if (c == '=') attrName_.appendInput(p_++, 1);
                state_ = S::AttributeName;
            }
            break;
        }
        case S::AttributeName: {
            for (;;) {
                const char* q = scanPlain(kAttributeNamePlain, p_, end_);
                if (q != p_) attrName_.appendInput(p_, static_cast<std::size_t>(q - p_));
                p_ = q;
                if (q == end_) {
                    state_ = S::AfterAttributeName;
                    break;
                }
                const char c = *q;
                if (isSpace(c) || c == '/' || c == '>') {
                    state_ = S::AfterAttributeName;
                    break;
                }
                ++p_;
                if (c == '=') {
                    state_ = S::BeforeAttributeValue;
                    break;
                }
                if (c == '\0')
                    attrName_.appendOther(kReplacement);
                else
                    attrName_.appendInputLowerCase(q, 1);
            }
            break;
        }
        case S::AfterAttributeName: {
            int c = current();
            while (isSpace(c)) {
                ++p_;
                c = current();
            }
            if (c == kEof) return emitEof();
            if (c == '/') {
                ++p_;
                state_ = S::SelfClosingStartTag;
            } else if (c == '=') {
                ++p_;
                state_ = S::BeforeAttributeValue;
            } else if (c == '>') {
                ++p_;
                return emitTag();
            } else {
                startAttribute();
                state_ = S::AttributeName;
            }
            break;
        }
        case S::BeforeAttributeValue: {
            int c = current();
            while (isSpace(c)) {
                ++p_;
                c = current();
            }
            if (c == '"') {
                ++p_;
                state_ = S::AttributeValueDoubleQuoted;
            } else if (c == '\'') {
                ++p_;
                state_ = S::AttributeValueSingleQuoted;
            } else if (c == '>') {
                ++p_;
                return emitTag();
            } else {
                state_ = S::AttributeValueUnquoted;
            }
            break;
        }
        case S::AttributeValueDoubleQuoted:
        case S::AttributeValueSingleQuoted: {
            const bool dq = state_ == S::AttributeValueDoubleQuoted;
            const char* p = p_;
            for (;;) {
                const char* q = dq ? scanFor<'"', '&', '\r', '\0'>(p, end_) : scanFor<'\'', '&', '\r', '\0'>(p, end_);
                if (q != p) attrValue_.appendInput(p, static_cast<std::size_t>(q - p));
                p_ = q;
                if (q == end_) return emitEof();
                if (*q == '&') {
                    p_ = q + 1;
                    consumeCharacterReference(attrValue_, true);
                    p = p_;
                } else if (*q == '\r') {
                    p = skipCarriageReturn(q, attrValue_);
                } else if (*q == '\0') {
                    attrValue_.appendOther(kReplacement);
                    p = q + 1;
                } else {
                    p_ = q + 1;
                    state_ = S::AfterAttributeValueQuoted;
                    break;
                }
            }
            break;
        }
        case S::AttributeValueUnquoted: {
            for (;;) {
                const char* q = scanPlain(kUnquotedValuePlain, p_, end_);
                if (q != p_) attrValue_.appendInput(p_, static_cast<std::size_t>(q - p_));
                p_ = q;
                if (q == end_) return emitEof();
                const char c = *q;
                ++p_;
                if (isSpace(c)) {
                    state_ = S::BeforeAttributeName;
                    break;
                }
                if (c == '>') return emitTag();
                if (c == '&')
                    consumeCharacterReference(attrValue_, true);
                else
                    attrValue_.appendOther(kReplacement);
            }
            break;
        }
        case S::AfterAttributeValueQuoted: {
            const int c = current();
            if (c == kEof) return emitEof();
            if (isSpace(c)) {
                ++p_;
                state_ = S::BeforeAttributeName;
            } else if (c == '/') {
                ++p_;
                state_ = S::SelfClosingStartTag;
            } else if (c == '>') {
                ++p_;
                return emitTag();
            } else {
                state_ = S::BeforeAttributeName;
            }
            break;
        }
        case S::SelfClosingStartTag: {
            const int c = current();
            if (c == kEof) return emitEof();
            if (c == '>') {
                ++p_;
                selfClosing_ = true;
                return emitTag();
            }
            state_ = S::BeforeAttributeName;
            break;
        }
        case S::BogusComment: {
            for (;;) {
                const char* q = scanFor<'>', '\r', '\0'>(p_, end_);
                if (q != p_) comment_.appendInput(p_, static_cast<std::size_t>(q - p_));
                p_ = q;
                if (q == end_) return emitComment();
                if (*q == '>') {
                    ++p_;
                    return emitComment();
                }
                if (*q == '\r') {
                    p_ = skipCarriageReturn(q, comment_);
                } else {
                    comment_.appendOther(kReplacement);
                    ++p_;
                }
            }
        }
        case S::MarkupDeclarationOpen: {
            if (startsWith(p_, end_, "--")) {
                p_ += 2;
                comment_.reset();
                state_ = S::CommentStart;
            } else if (startsWithIgnoringCase(p_, end_, "doctype")) {
                p_ += 7;
                state_ = S::DOCTYPE;
            } else if (startsWith(p_, end_, "[CDATA[")) {
                comment_.reset();
                comment_.appendInput(p_, 7);
                p_ += 7;
                state_ = allowCDATA_ ? S::CDATASection : S::BogusComment;
            } else {
                comment_.reset();
                state_ = S::BogusComment;
            }
            break;
        }
        case S::CommentStart: {
            const int c = current();
            if (c == '-') {
                ++p_;
                state_ = S::CommentStartDash;
            } else if (c == '>') {
                ++p_;
                return emitComment();
            } else {
                state_ = S::Comment;
            }
            break;
        }
        case S::CommentStartDash: {
            const int c = current();
            if (c == '-') {
                ++p_;
                state_ = S::CommentEnd;
            } else if (c == '>') {
                ++p_;
                return emitComment();
            } else if (c == kEof) {
                return emitComment();
            } else {
                comment_.appendOther('-');
                state_ = S::Comment;
            }
            break;
        }
        case S::Comment: {
            for (;;) {
                const char* q = scanFor<'<', '-', '\r', '\0'>(p_, end_);
                if (q != p_) comment_.appendInput(p_, static_cast<std::size_t>(q - p_));
                p_ = q;
                if (q == end_) return emitComment();
                if (*q == '<') {
                    comment_.appendInput(q, 1);
                    ++p_;
                    state_ = S::CommentLessThanSign;
                    break;
                }
                if (*q == '-') {
                    ++p_;
                    state_ = S::CommentEndDash;
                    break;
                }
                if (*q == '\r') {
                    p_ = skipCarriageReturn(q, comment_);
                } else {
                    comment_.appendOther(kReplacement);
                    ++p_;
                }
            }
            break;
        }
        case S::CommentLessThanSign: {
            const int c = current();
            if (c == '!') {
                comment_.appendInput(p_++, 1);
                state_ = S::CommentLessThanSignBang;
            } else if (c == '<') {
                comment_.appendInput(p_++, 1);
            } else {
                state_ = S::Comment;
            }
            break;
        }
        case S::CommentLessThanSignBang:
            if (current() == '-') {
                ++p_;
                state_ = S::CommentLessThanSignBangDash;
            } else {
                state_ = S::Comment;
            }
            break;
        case S::CommentLessThanSignBangDash:
            if (current() == '-') {
                ++p_;
                state_ = S::CommentLessThanSignBangDashDash;
            } else {
                state_ = S::CommentEndDash;
            }
            break;
        case S::CommentLessThanSignBangDashDash:
            state_ = S::CommentEnd;
            break;
        case S::CommentEndDash: {
            const int c = current();
            if (c == '-') {
                ++p_;
                state_ = S::CommentEnd;
            } else if (c == kEof) {
                return emitComment();
            } else {
                comment_.appendOther('-');
                state_ = S::Comment;
            }
            break;
        }
        case S::CommentEnd: {
            const int c = current();
            if (c == '>') {
                ++p_;
                return emitComment();
            }
            if (c == kEof) return emitComment();
            if (c == '!') {
                ++p_;
                state_ = S::CommentEndBang;
            } else if (c == '-') {
                ++p_;
                comment_.appendOther('-');
            } else {
                comment_.appendOther("--");
                state_ = S::Comment;
            }
            break;
        }
        case S::CommentEndBang: {
            const int c = current();
            if (c == '>') {
                ++p_;
                return emitComment();
            }
            if (c == kEof) return emitComment();
            comment_.appendOther("--!");
            if (c == '-') {
                ++p_;
                state_ = S::CommentEndDash;
            } else {
                state_ = S::Comment;
            }
            break;
        }
        case S::DOCTYPE: {
            startDoctype();
            const int c = current();
            if (c == kEof) {
                forceQuirks_ = true;
                return emitDoctype();
            }
            if (isSpace(c)) ++p_;
            state_ = S::BeforeDOCTYPEName;
            break;
        }
        case S::BeforeDOCTYPEName: {
            int c = current();
            while (isSpace(c)) {
                ++p_;
                c = current();
            }
            if (c == kEof || c == '>') {
                if (c == '>') ++p_;
                forceQuirks_ = true;
                return emitDoctype();
            }
            hasName_ = true;
            state_ = S::DOCTYPEName;
            break;
        }
        case S::DOCTYPEName: {
            for (;;) {
                const int c = current();
                if (c == kEof) {
                    forceQuirks_ = true;
                    return emitDoctype();
                }
                if (isSpace(c)) {
                    ++p_;
                    state_ = S::AfterDOCTYPEName;
                    break;
                }
                if (c == '>') {
                    ++p_;
                    return emitDoctype();
                }
                if (c == 0) {
                    ++p_;
                    comment_.appendOther(kReplacement);
                } else {
                    comment_.appendInputLowerCase(p_++, 1);
                }
            }
            break;
        }
        case S::AfterDOCTYPEName: {
            int c = current();
            while (isSpace(c)) {
                ++p_;
                c = current();
            }
            if (c == kEof) {
                forceQuirks_ = true;
                return emitDoctype();
            }
            if (c == '>') {
                ++p_;
                return emitDoctype();
            }
            if (startsWithIgnoringCase(p_, end_, "public")) {
                p_ += 6;
                state_ = S::AfterDOCTYPEPublicKeyword;
            } else if (startsWithIgnoringCase(p_, end_, "system")) {
                p_ += 6;
                state_ = S::AfterDOCTYPESystemKeyword;
            } else {
                forceQuirks_ = true;
                state_ = S::BogusDOCTYPE;
            }
            break;
        }
        case S::AfterDOCTYPEPublicKeyword:
        case S::BeforeDOCTYPEPublicIdentifier:
        case S::AfterDOCTYPESystemKeyword:
        case S::BeforeDOCTYPESystemIdentifier: {
            // The keyword states differ from the "before" states only in
            // parse errors, which are not reported.
            const bool isPublic = state_ == S::AfterDOCTYPEPublicKeyword || state_ == S::BeforeDOCTYPEPublicIdentifier;
            int c = current();
            while (isSpace(c)) {
                ++p_;
                c = current();
            }
            if (c == kEof) {
                forceQuirks_ = true;
                return emitDoctype();
            }
            if (c == '"' || c == '\'') {
                ++p_;
                if (isPublic) {
                    hasPublicId_ = true;
                    state_ = c == '"' ? S::DOCTYPEPublicIdentifierDoubleQuoted : S::DOCTYPEPublicIdentifierSingleQuoted;
                } else {
                    hasSystemId_ = true;
                    state_ = c == '"' ? S::DOCTYPESystemIdentifierDoubleQuoted : S::DOCTYPESystemIdentifierSingleQuoted;
                }
            } else if (c == '>') {
                ++p_;
                forceQuirks_ = true;
                return emitDoctype();
            } else {
                forceQuirks_ = true;
                state_ = S::BogusDOCTYPE;
            }
            break;
        }
        case S::DOCTYPEPublicIdentifierDoubleQuoted:
        case S::DOCTYPEPublicIdentifierSingleQuoted:
        case S::DOCTYPESystemIdentifierDoubleQuoted:
        case S::DOCTYPESystemIdentifierSingleQuoted: {
            const bool isPublic =
                state_ == S::DOCTYPEPublicIdentifierDoubleQuoted || state_ == S::DOCTYPEPublicIdentifierSingleQuoted;
            const char quote =
                state_ == S::DOCTYPEPublicIdentifierDoubleQuoted || state_ == S::DOCTYPESystemIdentifierDoubleQuoted ? '"'
                                                                                                                     : '\'';
            TokenText& id = isPublic ? publicId_ : systemId_;
            for (;;) {
                const int c = current();
                if (c == kEof) {
                    forceQuirks_ = true;
                    return emitDoctype();
                }
                if (c == quote) {
                    ++p_;
                    state_ = isPublic ? S::AfterDOCTYPEPublicIdentifier : S::AfterDOCTYPESystemIdentifier;
                    break;
                }
                if (c == '>') {
                    ++p_;
                    forceQuirks_ = true;
                    return emitDoctype();
                }
                if (c == 0) {
                    ++p_;
                    id.appendOther(kReplacement);
                } else {
                    appendCurrent(id);
                }
            }
            break;
        }
        case S::AfterDOCTYPEPublicIdentifier:
        case S::BetweenDOCTYPEPublicAndSystemIdentifiers: {
            int c = current();
            while (isSpace(c)) {
                ++p_;
                c = current();
            }
            if (c == kEof) {
                forceQuirks_ = true;
                return emitDoctype();
            }
            if (c == '>') {
                ++p_;
                return emitDoctype();
            }
            if (c == '"' || c == '\'') {
                ++p_;
                hasSystemId_ = true;
                state_ = c == '"' ? S::DOCTYPESystemIdentifierDoubleQuoted : S::DOCTYPESystemIdentifierSingleQuoted;
            } else {
                forceQuirks_ = true;
                state_ = S::BogusDOCTYPE;
            }
            break;
        }
        case S::AfterDOCTYPESystemIdentifier: {
            int c = current();
            while (isSpace(c)) {
                ++p_;
                c = current();
            }
            if (c == kEof) {
                forceQuirks_ = true;
                return emitDoctype();
            }
            if (c == '>') {
                ++p_;
                return emitDoctype();
            }
            state_ = S::BogusDOCTYPE;
            break;
        }
        case S::BogusDOCTYPE: {
            const char* q = static_cast<const char*>(std::memchr(p_, '>', static_cast<std::size_t>(end_ - p_)));
            p_ = q ? q + 1 : end_;
            return emitDoctype();
        }
        case S::CDATASection: {
            const char* p = p_;
            for (;;) {
                const char* q = scanFor<']', '\r', '\0'>(p, end_);
                if (q != p) text_.appendInput(p, static_cast<std::size_t>(q - p));
                p_ = q;
                if (q == end_) return emitEof();
                if (*q == ']') {
                    p_ = q + 1;
                    state_ = S::CDATASectionBracket;
                    break;
                }
                if (*q == '\r') {
                    p = skipCarriageReturn(q, text_);
                } else {  // U+0000 goes to tree construction as it is
                    text_.appendInput(q, 1);
                    textHasNul_ = true;
                    p = q + 1;
                }
            }
            break;
        }
        case S::CDATASectionBracket:
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                state_ = S::CDATASectionEnd;
            } else {
                text_.appendInput(p_ - 1, 1);
                state_ = S::CDATASection;
            }
            break;
        case S::CDATASectionEnd:
            if (p_ < end_ && *p_ == ']') {
                text_.appendInput(p_ - 2, 1);
                ++p_;
            } else if (p_ < end_ && *p_ == '>') {
                ++p_;
                state_ = S::Data;
            } else {
                text_.appendOther("]]");
                state_ = S::CDATASection;
            }
            break;
        // Character references are consumed in one go by
        // consumeCharacterReference(); these states are never current.
        case S::CharacterReference:
        case S::NamedCharacterReference:
        case S::AmbiguousAmpersand:
        case S::NumericCharacterReference:
        case S::HexadecimalCharacterReferenceStart:
        case S::DecimalCharacterReferenceStart:
        case S::HexadecimalCharacterReference:
        case S::DecimalCharacterReference:
        case S::NumericCharacterReferenceEnd:
            state_ = S::Data;
            break;
        }
    }
}

// A CR at q: dropped when an LF follows (the LF is taken as input next),
// otherwise appended as LF. Returns where to go on.
const char* Tokenizer::skipCarriageReturn(const char* q, TokenText& out) {
    if (q + 1 < end_ && q[1] == '\n') return q + 1;
    out.appendOther('\n');
    return q + 1;
}

}  // namespace html
