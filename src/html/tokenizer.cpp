#include "html/tokenizer_internal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "html/entities_internal.h"
#include "html/tags_internal.h"
#include "text/text.h"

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
    const auto hits = [](const char* block) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        __m128i hit = _mm_setzero_si128();
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(Cs)))), ...);
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    // Two blocks a round: one bounds test for most runs, which end within 32 bytes.
    while (end - p >= 32) {
        if (const unsigned mask = hits(p)) return p + std::countr_zero(mask);
        if (const unsigned mask = hits(p + 16)) return p + 16 + std::countr_zero(mask);
        p += 32;
    }
    if (end - p >= 16) {
        if (const unsigned mask = hits(p)) return p + std::countr_zero(mask);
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

// Names run a few bytes, too short for a vector scan to pay; eight bytes
// a round take most names with one bounds test.
inline const char* scanPlain(const ByteSet& plain, const char* p, const char* end) {
    const auto at = [&](std::size_t i) { return plain[static_cast<unsigned char>(p[i])]; };
    while (end - p >= 8) {
        if (!at(0)) return p;
        if (!at(1)) return p + 1;
        if (!at(2)) return p + 2;
        if (!at(3)) return p + 3;
        if (!at(4)) return p + 4;
        if (!at(5)) return p + 5;
        if (!at(6)) return p + 6;
        if (!at(7)) return p + 7;
        p += 8;
    }
    while (p < end && at(0)) ++p;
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

// The next byte that needs a decision in a text state: '<' where tags may
// open, '&' where references may start, CR and U+0000 always.
template <bool tags, bool references>
inline const char* scanText(const char* p, const char* end) {
    static_assert(tags || !references, "no text state has references but no tags");
    if constexpr (references)
        return scanFor<'<', '&', '\r', '\0'>(p, end);
    else if constexpr (tags)
        return scanFor<'<', '\r', '\0'>(p, end);
    else
        return scanFor<'\r', '\0'>(p, end);
}

// scanText for input known to hold no CR and no U+0000: two byte compares
// fewer a block.
template <bool tags, bool references>
inline const char* scanPlainText(const char* p, const char* end) {
    if constexpr (references)
        return scanFor<'<', '&'>(p, end);
    else if constexpr (tags)
        return scanFor<'<'>(p, end);
    else
        return std::max(p, end);
}

// The first CR or U+0000 in [p, end), or end.
const char* findCarriageReturnOrNul(const char* p, const char* end) {
    const auto n = static_cast<std::size_t>(end - p);
    if (n == 0) return end;  // memchr wants a pointer even for no bytes
    const void* cr = std::memchr(p, '\r', n);
    const void* nul = std::memchr(p, '\0', cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - p) : n);
    return static_cast<const char*>(nul ? nul : cr ? cr : end);
}

}  // namespace

void TokenText::appendCopied(const char* s, std::size_t n) {
    if (!copied()) startCopy();
    buffer_.append(s, n);
}

void TokenText::appendInputLowerCase(const char* s, std::size_t n) {
    const char* upper = std::find_if(s, s + n, [](char c) { return isAsciiUpper(static_cast<unsigned char>(c)); });
    if (upper == s + n) {
        appendInput(s, n);
        return;
    }
    appendInput(s, static_cast<std::size_t>(upper - s));
    if (!copied()) startCopy();
    for (const char* c = upper; c < s + n; ++c) buffer_.push_back(toLower(*c));
}

// A name that is still a view holds no upper-case letter and no zero byte
// (either would have made it a copy): one up to eight bytes long with eight
// input bytes from its start is looked up by one load.
[[gnu::always_inline]] inline std::string_view TokenText::finishTagName(Arena& arena, Tag& tag) const {
    if (size_ != kCopied) [[likely]] {
        tag = size_ - 1 < detail::kShortTagName && limit_ - begin_ >= 8 ? lookupShortTagAt(begin_, size_)
                                                                        : lookupTag({begin_, size_});
        return {begin_, size_};
    }
    const std::string_view name = finish(arena);
    tag = lookupTag(name);
    return name;
}

Tokenizer::Tokenizer(std::string_view input, Arena& arena)
    : p_(input.data()),
      begin_(input.data()),
      end_(input.data() + input.size()),
      plainEnd_(findCarriageReturnOrNul(begin_, end_)),
      arena_(arena) {
    for (TokenText* t : {&text_, &tagName_, &attrName_, &attrValue_, &comment_, &publicId_, &systemId_})
        t->setLimit(end_);
    chars_.kind = TokenKind::Character;
}

// next() without a token waiting.
Token& Tokenizer::readToken() {
    run();
    if (!text_.empty()) {
        chars_.data = text_.finish(arena_);
        chars_.hasNul = textHasNul_;
        text_.reset();
        textHasNul_ = false;
        pending_ = true;
        return chars_;
    }
    return *done_;
}

// The character at p_ with CR LF and lone CR read as LF (a CR before an
// LF is skipped); kEof at the end. Does not consume.
int Tokenizer::current() {
    if (p_ < plainEnd_) [[likely]]
        return static_cast<unsigned char>(*p_);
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

// A CR at q: dropped when an LF follows (the LF is taken as input next),
// otherwise appended as LF. Returns where to go on.
const char* Tokenizer::skipCarriageReturn(const char* q, TokenText& out) {
    if (q + 1 < end_ && q[1] == '\n') return q + 1;
    out.appendOther('\n');
    return q + 1;
}

void Tokenizer::startTag(TokenKind kind) {
    tagKind_ = kind;
    tagName_.reset();
    selfClosing_ = false;
    inAttribute_ = false;
    attributeCount_ = 0;
}

// Inline into the attribute states, like commitAttribute: with the copies
// out of line, keeping an attribute costs less than the call around it.
[[gnu::always_inline]] inline void Tokenizer::startAttribute() {
    commitAttribute();
    attrName_.reset();
    attrValue_.reset();
    inAttribute_ = true;
}

[[gnu::always_inline]] inline void Tokenizer::commitAttribute() {
    if (inAttribute_) commitPendingAttribute();
}

[[gnu::always_inline]] inline void Tokenizer::commitPendingAttribute() {
    inAttribute_ = false;
    if (tagKind_ != TokenKind::StartTag) return;
    // The tag's attribute list lives outside the arena but counts against
    // its limit: one tag of a million empty attributes (two bytes each in
    // the page, 32 here and again in the tree) would pass it otherwise.
    if ((attributeCount_ + 1) * sizeof(TokenAttribute) > arena_.limit() - arena_.bytesInUse())
        throw ArenaLimitExceeded{};
    // The common attribute is two views into the input in a slot that is
    // there already: that path makes no call and saves no registers.
    if (attributeCount_ == attributeSlots_ || attrName_.copied() || attrValue_.copied()) [[unlikely]] {
        keepAttributeOutOfLine();
        return;
    }
    attributes_[attributeCount_++] = {attrName_.view(), attrValue_.view()};
}

[[gnu::noinline]] void Tokenizer::keepAttributeOutOfLine() {
    const TokenAttribute attribute{attrName_.finish(arena_), attrValue_.finish(arena_)};
    if (attributeCount_ == attributeSlots_) {
        attributes_.resize(std::max<std::size_t>(16, attributeSlots_ * 2));
        attributeSlots_ = attributes_.size();
    }
    attributes_[attributeCount_++] = attribute;
}

bool Tokenizer::appropriateEndTag() const { return !lastStartTag_.empty() && tagName_.view() == lastStartTag_; }

void Tokenizer::startDoctype() {
    comment_.reset();
    publicId_.reset();
    systemId_.reset();
    hasName_ = hasPublicId_ = hasSystemId_ = forceQuirks_ = false;
}

bool Tokenizer::emitTag() {
    commitAttribute();
    return emitTagWithNoAttributePending();
}

bool Tokenizer::emitTagWithAttributePending() {
    commitPendingAttribute();
    return emitTagWithNoAttributePending();
}

bool Tokenizer::emitTagWithNoAttributePending() {
    tag_.kind = tagKind_;
    tag_.name = tagName_.finishTagName(arena_, tag_.tag);
    tag_.selfClosing = selfClosing_;
    // An end tag keeps no attribute (commitAttribute drops them), so its
    // count is zero already: no branch for the kind.
    tag_.attributes = attributes_.data();
    tag_.attributeCount = attributeCount_;
    if (tagKind_ == TokenKind::StartTag) lastStartTag_ = tag_.name;
    done_ = &tag_;
    state_ = S::Data;
    return true;
}

bool Tokenizer::emitComment() {
    ready_ = Token{};
    ready_.kind = TokenKind::Comment;
    ready_.data = comment_.finish(arena_);
    done_ = &ready_;
    state_ = S::Data;
    return true;
}

bool Tokenizer::emitDoctype() {
    ready_ = Token{};
    ready_.kind = TokenKind::Doctype;
    ready_.hasName = hasName_;
    if (hasName_) ready_.name = comment_.finish(arena_);
    ready_.hasPublicId = hasPublicId_;
    if (hasPublicId_) ready_.publicId = publicId_.finish(arena_);
    ready_.hasSystemId = hasSystemId_;
    if (hasSystemId_) ready_.systemId = systemId_.finish(arena_);
    ready_.forceQuirks = forceQuirks_;
    done_ = &ready_;
    state_ = S::Data;
    return true;
}

// Back in the data state at the end, the next call ends there again at
// once: no test of a flag on every call.
bool Tokenizer::emitEof() {
    ready_ = Token{};
    done_ = &ready_;
    p_ = end_;
    state_ = S::Data;
    return true;
}

// ---------------------------------------------------------------- text: 13.2.5.1-5

// The loop of the text states: the bytes up to the next one that needs a
// decision go to text_ as one piece, so text that needs no change stays a
// view into the input.
template <Tokenizer::TextRules rules>
[[gnu::always_inline]] inline bool Tokenizer::textState() {
    const char* p = p_;
    for (;;) {
        // Past plainEnd_ the plain scan stops at once, and the full one goes on.
        const char* q = scanPlainText<rules.tags, rules.references>(p, plainEnd_);
        if (q >= plainEnd_) [[unlikely]] {
            q = scanText<rules.tags, rules.references>(q, end_);
            if (q == end_) {
                if (q != p) text_.appendInput(p, static_cast<std::size_t>(q - p));
                p_ = q;
                return emitEof();
            }
        }
        if (q != p) text_.appendInput(p, static_cast<std::size_t>(q - p));
        if constexpr (rules.tags) {
            if (*q == '<') {
                lessThan_ = q;
                p_ = q + 1;
                state_ = rules.lessThanSign;
                return false;
            }
        }
        if constexpr (rules.references) {
            if (*q == '&') {
                p_ = q + 1;
                consumeCharacterReference(text_, false);
                p = p_;
                continue;
            }
        }
        if (*q == '\r') {
            p = skipCarriageReturn(q, text_);
        } else if constexpr (rules.nulKept) {  // tree construction decides about U+0000
            text_.appendInput(q, 1);
            textHasNul_ = true;
            p = q + 1;
        } else {
            text_.appendOther(kReplacement);
            p = q + 1;
        }
    }
}

// 13.2.5.1 Data state
[[gnu::always_inline]] inline bool Tokenizer::dataState() {
    return textState<TextRules{.lessThanSign = S::TagOpen, .references = true, .nulKept = true}>();
}

// 13.2.5.2 RCDATA state
bool Tokenizer::rcdataState() {
    return textState<TextRules{.lessThanSign = S::RCDATALessThanSign, .references = true}>();
}

// 13.2.5.3 RAWTEXT state
[[gnu::always_inline]] inline bool Tokenizer::rawtextState() {
    return textState<TextRules{.lessThanSign = S::RAWTEXTLessThanSign}>();
}

// 13.2.5.4 Script data state
[[gnu::always_inline]] inline bool Tokenizer::scriptDataState() {
    return textState<TextRules{.lessThanSign = S::ScriptDataLessThanSign}>();
}

// 13.2.5.5 PLAINTEXT state
bool Tokenizer::plaintextState() { return textState<TextRules{.tags = false}>(); }

// ---------------------------------------------------------------- tags: 13.2.5.6-8

// 13.2.5.6 Tag open state
[[gnu::always_inline]] inline bool Tokenizer::tagOpenState() {
    const int c = current();
    if (c == '/') {  // end and start tags first
        ++p_;
        state_ = S::EndTagOpen;
    } else if (isAsciiAlpha(c)) {
        startTag(TokenKind::StartTag);
        state_ = S::TagName;
    } else if (c == '!') {
        ++p_;
        state_ = S::MarkupDeclarationOpen;
    } else if (c == '?') {
        comment_.reset();
        state_ = S::BogusComment;
    } else {
        text_.appendInput(lessThan_, 1);
        state_ = S::Data;
    }
    return false;
}

// 13.2.5.7 End tag open state
[[gnu::always_inline]] inline bool Tokenizer::endTagOpenState() {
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
    return false;
}

// 13.2.5.8 Tag name state
[[gnu::always_inline]] inline bool Tokenizer::tagNameState() {
    for (;;) {
        const char* q = scanPlain(kTagNamePlain, p_, end_);
        if (q != p_) tagName_.appendInput(p_, static_cast<std::size_t>(q - p_));
        p_ = q;
        if (q == end_) return emitEof();
        const char c = *q;
        ++p_;
        if (c == '>') return emitTagWithNoAttributePending();  // the usual ends first
        if (isSpace(c)) {
            state_ = S::BeforeAttributeName;
            return false;
        }
        if (c == '/') {
            state_ = S::SelfClosingStartTag;
            return false;
        }
        if (c == '\0')
            tagName_.appendOther(kReplacement);
        else
            tagName_.appendInputLowerCase(q, 1);
    }
}

// ---------------------------------------------------------------- end tags in text: 13.2.5.9-17, 23-25

// The shape of the less-than sign states of RCDATA and RAWTEXT, and of
// script data once "<!" is ruled out: "</" may start an end tag, any other
// '<' is text.
bool Tokenizer::lessThanSignInText(S textState, S endTagOpenState) {
    if (current() == '/') {
        ++p_;
        state_ = endTagOpenState;
    } else {
        text_.appendInput(lessThan_, 1);
        state_ = textState;
    }
    return false;
}

// The shape of the end tag open states of RCDATA, RAWTEXT, script data and
// escaped script data: a letter starts an end tag name, anything else
// leaves "</" as text.
bool Tokenizer::endTagOpenInText(S textState, S endTagNameState) {
    if (p_ < end_ && isAsciiAlpha(static_cast<unsigned char>(*p_))) {
        startTag(TokenKind::EndTag);
        state_ = endTagNameState;
    } else {
        text_.appendInput(lessThan_, 2);
        state_ = textState;
    }
    return false;
}

// The shape of the end tag name states of RCDATA, RAWTEXT, script data and
// escaped script data: p_ is at the first letter after "</". The name ends
// the text only when it is the appropriate end tag and a space, '/' or '>'
// follows; otherwise "</" and the letters are text.
bool Tokenizer::endTagNameInText(S textState) {
    const char* q = p_;
    while (q < end_ && isAsciiAlpha(static_cast<unsigned char>(*q))) ++q;
    tagName_.appendInputLowerCase(p_, static_cast<std::size_t>(q - p_));
    const int c = q < end_ ? static_cast<unsigned char>(*q) : kEof;
    if ((isSpace(c) || c == '/' || c == '>') && appropriateEndTag()) {
        p_ = q + 1;
        if (c == '>') return emitTag();
        state_ = c == '/' ? S::SelfClosingStartTag : S::BeforeAttributeName;
        return false;
    }
    text_.appendInput(lessThan_, static_cast<std::size_t>(q - lessThan_));
    p_ = q;
    state_ = textState;
    return false;
}

// 13.2.5.9 RCDATA less-than sign state
bool Tokenizer::rcdataLessThanSignState() { return lessThanSignInText(S::RCDATA, S::RCDATAEndTagOpen); }

// 13.2.5.10 RCDATA end tag open state
bool Tokenizer::rcdataEndTagOpenState() { return endTagOpenInText(S::RCDATA, S::RCDATAEndTagName); }

// 13.2.5.11 RCDATA end tag name state
bool Tokenizer::rcdataEndTagNameState() { return endTagNameInText(S::RCDATA); }

// 13.2.5.12 RAWTEXT less-than sign state
bool Tokenizer::rawtextLessThanSignState() { return lessThanSignInText(S::RAWTEXT, S::RAWTEXTEndTagOpen); }

// 13.2.5.13 RAWTEXT end tag open state
bool Tokenizer::rawtextEndTagOpenState() { return endTagOpenInText(S::RAWTEXT, S::RAWTEXTEndTagName); }

// 13.2.5.14 RAWTEXT end tag name state
bool Tokenizer::rawtextEndTagNameState() { return endTagNameInText(S::RAWTEXT); }

// 13.2.5.15 Script data less-than sign state
bool Tokenizer::scriptDataLessThanSignState() {
    if (p_ < end_ && *p_ == '!') {
        ++p_;
        text_.appendInput(lessThan_, 2);
        state_ = S::ScriptDataEscapeStart;
        return false;
    }
    return lessThanSignInText(S::ScriptData, S::ScriptDataEndTagOpen);
}

// 13.2.5.16 Script data end tag open state
bool Tokenizer::scriptDataEndTagOpenState() { return endTagOpenInText(S::ScriptData, S::ScriptDataEndTagName); }

// 13.2.5.17 Script data end tag name state
bool Tokenizer::scriptDataEndTagNameState() { return endTagNameInText(S::ScriptData); }

// ---------------------------------------------------------------- script data escapes: 13.2.5.18-31

struct Tokenizer::ScriptEscape {
    TokenizerState text, dash, dashDash, lessThanSign;
    bool lessThanIsText;  // double escaped: a '<' is character data at once
};

const Tokenizer::ScriptEscape Tokenizer::kEscaped{S::ScriptDataEscaped, S::ScriptDataEscapedDash,
                                                  S::ScriptDataEscapedDashDash, S::ScriptDataEscapedLessThanSign,
                                                  false};
const Tokenizer::ScriptEscape Tokenizer::kDoubleEscaped{S::ScriptDataDoubleEscaped, S::ScriptDataDoubleEscapedDash,
                                                        S::ScriptDataDoubleEscapedDashDash,
                                                        S::ScriptDataDoubleEscapedLessThanSign, true};

// The shape of the escaped and double escaped states: text up to a '-' or '<'.
bool Tokenizer::escapedScriptData(const ScriptEscape& level) {
    const char* p = p_;
    for (;;) {
        const char* q = scanFor<'-', '<', '\r', '\0'>(p, end_);
        if (q != p) text_.appendInput(p, static_cast<std::size_t>(q - p));
        p_ = q;
        if (q == end_) return emitEof();
        if (*q == '-') {
            text_.appendInput(q, 1);
            p_ = q + 1;
            state_ = level.dash;
            return false;
        }
        if (*q == '<') {
            lessThan_ = q;
            p_ = q + 1;
            if (level.lessThanIsText) text_.appendInput(q, 1);
            state_ = level.lessThanSign;
            return false;
        }
        if (*q == '\r') {
            p = skipCarriageReturn(q, text_);
        } else {
            text_.appendOther(kReplacement);
            p = q + 1;
        }
    }
}

// The shape of the dash and dash dash states of both levels; after "--" a
// '>' ends the escape and a further '-' stays in the dash dash state.
bool Tokenizer::escapedScriptDataDash(const ScriptEscape& level, bool dashDash) {
    const int c = current();
    if (c == kEof) return emitEof();
    if (c == '-') {
        text_.appendInput(p_++, 1);
        state_ = level.dashDash;
    } else if (c == '<') {
        lessThan_ = p_;
        if (level.lessThanIsText) text_.appendInput(p_, 1);
        ++p_;
        state_ = level.lessThanSign;
    } else if (c == '>' && dashDash) {
        text_.appendInput(p_++, 1);
        state_ = S::ScriptData;
    } else if (c == 0) {
        ++p_;
        text_.appendOther(kReplacement);
        state_ = level.text;
    } else {
        appendCurrent(text_);
        state_ = level.text;
    }
    return false;
}

// The shape of the double escape start and end states: the letters after
// "<" or "</" are text and form the temporary buffer; when a space, '/' or
// '>' ends them, "script" leads to `ifScript`.
bool Tokenizer::doubleEscapeBoundary(S ifScript, S otherwise) {
    const char* q = p_;
    while (q < end_ && isAsciiAlpha(static_cast<unsigned char>(*q))) ++q;
    const bool isScript = q - p_ == 6 && startsWithIgnoringCase(p_, q, "script");
    text_.appendInput(p_, static_cast<std::size_t>(q - p_));
    p_ = q;
    const int c = current();
    if (isSpace(c) || c == '/' || c == '>') {
        appendCurrent(text_);
        state_ = isScript ? ifScript : otherwise;
    } else {
        state_ = otherwise;
    }
    return false;
}

// 13.2.5.18 Script data escape start state
bool Tokenizer::scriptDataEscapeStartState() {
    if (p_ < end_ && *p_ == '-') {
        text_.appendInput(p_++, 1);
        state_ = S::ScriptDataEscapeStartDash;
    } else {
        state_ = S::ScriptData;
    }
    return false;
}

// 13.2.5.19 Script data escape start dash state
bool Tokenizer::scriptDataEscapeStartDashState() {
    if (p_ < end_ && *p_ == '-') {
        text_.appendInput(p_++, 1);
        state_ = S::ScriptDataEscapedDashDash;
    } else {
        state_ = S::ScriptData;
    }
    return false;
}

// 13.2.5.20 Script data escaped state
bool Tokenizer::scriptDataEscapedState() { return escapedScriptData(kEscaped); }

// 13.2.5.21 Script data escaped dash state
bool Tokenizer::scriptDataEscapedDashState() { return escapedScriptDataDash(kEscaped, false); }

// 13.2.5.22 Script data escaped dash dash state
bool Tokenizer::scriptDataEscapedDashDashState() { return escapedScriptDataDash(kEscaped, true); }

// 13.2.5.23 Script data escaped less-than sign state
bool Tokenizer::scriptDataEscapedLessThanSignState() {
    const int c = current();
    if (c == '/') {
        ++p_;
        state_ = S::ScriptDataEscapedEndTagOpen;
        return false;
    }
    text_.appendInput(lessThan_, 1);
    state_ = isAsciiAlpha(c) ? S::ScriptDataDoubleEscapeStart : S::ScriptDataEscaped;
    return false;
}

// 13.2.5.24 Script data escaped end tag open state
bool Tokenizer::scriptDataEscapedEndTagOpenState() {
    return endTagOpenInText(S::ScriptDataEscaped, S::ScriptDataEscapedEndTagName);
}

// 13.2.5.25 Script data escaped end tag name state
bool Tokenizer::scriptDataEscapedEndTagNameState() { return endTagNameInText(S::ScriptDataEscaped); }

// 13.2.5.26 Script data double escape start state
bool Tokenizer::scriptDataDoubleEscapeStartState() {
    return doubleEscapeBoundary(S::ScriptDataDoubleEscaped, S::ScriptDataEscaped);
}

// 13.2.5.27 Script data double escaped state
bool Tokenizer::scriptDataDoubleEscapedState() { return escapedScriptData(kDoubleEscaped); }

// 13.2.5.28 Script data double escaped dash state
bool Tokenizer::scriptDataDoubleEscapedDashState() { return escapedScriptDataDash(kDoubleEscaped, false); }

// 13.2.5.29 Script data double escaped dash dash state
bool Tokenizer::scriptDataDoubleEscapedDashDashState() { return escapedScriptDataDash(kDoubleEscaped, true); }

// 13.2.5.30 Script data double escaped less-than sign state
bool Tokenizer::scriptDataDoubleEscapedLessThanSignState() {
    if (p_ < end_ && *p_ == '/') {
        text_.appendInput(p_++, 1);
        state_ = S::ScriptDataDoubleEscapeEnd;
    } else {
        state_ = S::ScriptDataDoubleEscaped;
    }
    return false;
}

// 13.2.5.31 Script data double escape end state
bool Tokenizer::scriptDataDoubleEscapeEndState() {
    return doubleEscapeBoundary(S::ScriptDataEscaped, S::ScriptDataDoubleEscaped);
}

// ---------------------------------------------------------------- attributes: 13.2.5.32-40

// 13.2.5.32 Before attribute name state
[[gnu::always_inline]] inline bool Tokenizer::beforeAttributeNameState() {
    int c = current();
    if (c <= '>') {  // the usual name starts at once
        while (isSpace(c)) {
            ++p_;
            c = current();
        }
    }
    // Past '>' lie the letters that start most names, and none of '/', '>',
    // '=' or the end: one test for the usual attribute.
    if (c > '>' || (c != '/' && c != '>' && c != kEof)) {
        startAttribute();
        if (c == '=') attrName_.appendInput(p_++, 1);
        state_ = S::AttributeName;
    } else {
        state_ = S::AfterAttributeName;
    }
    return false;
}

// 13.2.5.33 Attribute name state
[[gnu::always_inline]] inline bool Tokenizer::attributeNameState() {
    for (;;) {
        const char* q = scanPlain(kAttributeNamePlain, p_, end_);
        if (q != p_) attrName_.appendInput(p_, static_cast<std::size_t>(q - p_));
        p_ = q;
        if (q == end_) {
            state_ = S::AfterAttributeName;
            return false;
        }
        const char c = *q;
        if (c == '=') {  // the usual end, tested first
            ++p_;
            state_ = S::BeforeAttributeValue;
            return false;
        }
        if (isSpace(c) || c == '/' || c == '>') {
            state_ = S::AfterAttributeName;
            return false;
        }
        ++p_;
        if (c == '\0')
            attrName_.appendOther(kReplacement);
        else
            attrName_.appendInputLowerCase(q, 1);
    }
}

// 13.2.5.34 After attribute name state
[[gnu::always_inline]] inline bool Tokenizer::afterAttributeNameState() {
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
    return false;
}

// 13.2.5.35 Before attribute value state
[[gnu::always_inline]] inline bool Tokenizer::beforeAttributeValueState() {
    int c = current();
    if (c != '"') {  // the usual value follows '=' at once
        while (isSpace(c)) {
            ++p_;
            c = current();
        }
    }
    if (c == '"') {
        ++p_;
        state_ = S::AttributeValueDoubleQuoted;
    } else if (c == '\'') {
        ++p_;
        state_ = S::AttributeValueSingleQuoted;
    } else if (c == '>') {
        ++p_;
        return emitTagWithAttributePending();
    } else {
        state_ = S::AttributeValueUnquoted;
    }
    return false;
}

// The shape of the two quoted value states: the value runs to the closing
// quote, references decoded.
template <char quote>
[[gnu::always_inline]] inline bool Tokenizer::attributeValueQuoted() {
    const char* p = p_;
    for (;;) {
        const char* q = scanFor<quote, '&'>(p, plainEnd_);  // as in textState
        if (q >= plainEnd_) [[unlikely]] {
            q = scanFor<quote, '&', '\r', '\0'>(q, end_);
            if (q == end_) {
                if (q != p) attrValue_.appendInput(p, static_cast<std::size_t>(q - p));
                p_ = q;
                return emitEof();
            }
        }
        if (q != p) attrValue_.appendInput(p, static_cast<std::size_t>(q - p));
        p_ = q;
        if (*q == quote) {
            p_ = q + 1;
            state_ = S::AfterAttributeValueQuoted;
            return false;
        }
        if (*q == '&') {
            p_ = q + 1;
            consumeCharacterReference(attrValue_, true);
            p = p_;
        } else if (*q == '\r') {
            p = skipCarriageReturn(q, attrValue_);
        } else {
            attrValue_.appendOther(kReplacement);
            p = q + 1;
        }
    }
}

// 13.2.5.36 Attribute value (double-quoted) state
[[gnu::always_inline]] inline bool Tokenizer::attributeValueDoubleQuotedState() { return attributeValueQuoted<'"'>(); }

// 13.2.5.37 Attribute value (single-quoted) state
[[gnu::always_inline]] inline bool Tokenizer::attributeValueSingleQuotedState() { return attributeValueQuoted<'\''>(); }

// 13.2.5.38 Attribute value (unquoted) state
[[gnu::always_inline]] inline bool Tokenizer::attributeValueUnquotedState() {
    for (;;) {
        const char* q = scanPlain(kUnquotedValuePlain, p_, end_);
        if (q != p_) attrValue_.appendInput(p_, static_cast<std::size_t>(q - p_));
        p_ = q;
        if (q == end_) return emitEof();
        const char c = *q;
        ++p_;
        if (isSpace(c)) {
            state_ = S::BeforeAttributeName;
            return false;
        }
        if (c == '>') return emitTagWithAttributePending();
        if (c == '&')
            consumeCharacterReference(attrValue_, true);
        else
            attrValue_.appendOther(kReplacement);
    }
}

// 13.2.5.39 After attribute value (quoted) state
[[gnu::always_inline]] inline bool Tokenizer::afterAttributeValueQuotedState() {
    const int c = current();
    if (c == '>') {  // the usual ends first
        ++p_;
        return emitTagWithAttributePending();
    }
    if (isSpace(c)) {
        ++p_;
        state_ = S::BeforeAttributeName;
    } else if (c == '/') {
        ++p_;
        state_ = S::SelfClosingStartTag;
    } else if (c == kEof) {
        return emitEof();
    } else {
        state_ = S::BeforeAttributeName;
    }
    return false;
}

// 13.2.5.40 Self-closing start tag state
bool Tokenizer::selfClosingStartTagState() {
    const int c = current();
    if (c == kEof) return emitEof();
    if (c == '>') {
        ++p_;
        selfClosing_ = true;
        return emitTag();
    }
    state_ = S::BeforeAttributeName;
    return false;
}

// ---------------------------------------------------------------- comments: 13.2.5.41-52

// 13.2.5.41 Bogus comment state
bool Tokenizer::bogusCommentState() {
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

// 13.2.5.42 Markup declaration open state
bool Tokenizer::markupDeclarationOpenState() {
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
    return false;
}

// 13.2.5.43 Comment start state
bool Tokenizer::commentStartState() {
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
    return false;
}

// 13.2.5.44 Comment start dash state
bool Tokenizer::commentStartDashState() {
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
    return false;
}

// 13.2.5.45 Comment state
[[gnu::always_inline]] inline bool Tokenizer::commentState() {
    for (;;) {
        const char* q = scanFor<'<', '-', '\r', '\0'>(p_, end_);
        if (q != p_) comment_.appendInput(p_, static_cast<std::size_t>(q - p_));
        p_ = q;
        if (q == end_) return emitComment();
        if (*q == '<') {
            comment_.appendInput(q, 1);
            ++p_;
            state_ = S::CommentLessThanSign;
            return false;
        }
        if (*q == '-') {
            ++p_;
            state_ = S::CommentEndDash;
            return false;
        }
        if (*q == '\r') {
            p_ = skipCarriageReturn(q, comment_);
        } else {
            comment_.appendOther(kReplacement);
            ++p_;
        }
    }
}

// 13.2.5.46 Comment less-than sign state
bool Tokenizer::commentLessThanSignState() {
    const int c = current();
    if (c == '!') {
        comment_.appendInput(p_++, 1);
        state_ = S::CommentLessThanSignBang;
    } else if (c == '<') {
        comment_.appendInput(p_++, 1);
    } else {
        state_ = S::Comment;
    }
    return false;
}

// 13.2.5.47 Comment less-than sign bang state
bool Tokenizer::commentLessThanSignBangState() {
    if (current() == '-') {
        ++p_;
        state_ = S::CommentLessThanSignBangDash;
    } else {
        state_ = S::Comment;
    }
    return false;
}

// 13.2.5.48 Comment less-than sign bang dash state
bool Tokenizer::commentLessThanSignBangDashState() {
    if (current() == '-') {
        ++p_;
        state_ = S::CommentLessThanSignBangDashDash;
    } else {
        state_ = S::CommentEndDash;
    }
    return false;
}

// 13.2.5.49 Comment less-than sign bang dash dash state
bool Tokenizer::commentLessThanSignBangDashDashState() {
    // '>' and EOF reconsume in the comment end state, and so does anything
    // else after a (not reported) nested-comment error.
    state_ = S::CommentEnd;
    return false;
}

// 13.2.5.50 Comment end dash state
bool Tokenizer::commentEndDashState() {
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
    return false;
}

// 13.2.5.51 Comment end state
bool Tokenizer::commentEndState() {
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
    return false;
}

// 13.2.5.52 Comment end bang state
bool Tokenizer::commentEndBangState() {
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
    return false;
}

// ---------------------------------------------------------------- DOCTYPE: 13.2.5.53-68

// 13.2.5.53 DOCTYPE state
bool Tokenizer::doctypeState() {
    startDoctype();
    const int c = current();
    if (c == kEof) {
        forceQuirks_ = true;
        return emitDoctype();
    }
    if (isSpace(c)) ++p_;
    state_ = S::BeforeDOCTYPEName;
    return false;
}

// 13.2.5.54 Before DOCTYPE name state
bool Tokenizer::beforeDoctypeNameState() {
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
    return false;
}

// 13.2.5.55 DOCTYPE name state
bool Tokenizer::doctypeNameState() {
    for (;;) {
        const int c = current();
        if (c == kEof) {
            forceQuirks_ = true;
            return emitDoctype();
        }
        if (isSpace(c)) {
            ++p_;
            state_ = S::AfterDOCTYPEName;
            return false;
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
}

// 13.2.5.56 After DOCTYPE name state
bool Tokenizer::afterDoctypeNameState() {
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
    return false;
}

// The shape of the states before a public or system identifier: white
// space is skipped, a quote opens the identifier.
bool Tokenizer::beforeDoctypeIdentifier(bool& hasId, S doubleQuoted, S singleQuoted) {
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
        hasId = true;
        state_ = c == '"' ? doubleQuoted : singleQuoted;
    } else if (c == '>') {
        ++p_;
        forceQuirks_ = true;
        return emitDoctype();
    } else {
        forceQuirks_ = true;
        state_ = S::BogusDOCTYPE;
    }
    return false;
}

// The shape of the four quoted identifier states.
bool Tokenizer::doctypeIdentifier(TokenText& id, char quote, S after) {
    for (;;) {
        const int c = current();
        if (c == kEof) {
            forceQuirks_ = true;
            return emitDoctype();
        }
        if (c == quote) {
            ++p_;
            state_ = after;
            return false;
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
}

// 13.2.5.57 After DOCTYPE public keyword state
bool Tokenizer::afterDoctypePublicKeywordState() {
    // Differs from the next state only in parse errors, which are not reported.
    return beforeDoctypePublicIdentifierState();
}

// 13.2.5.58 Before DOCTYPE public identifier state
bool Tokenizer::beforeDoctypePublicIdentifierState() {
    return beforeDoctypeIdentifier(hasPublicId_, S::DOCTYPEPublicIdentifierDoubleQuoted,
                                   S::DOCTYPEPublicIdentifierSingleQuoted);
}

// 13.2.5.59 DOCTYPE public identifier (double-quoted) state
bool Tokenizer::doctypePublicIdentifierDoubleQuotedState() {
    return doctypeIdentifier(publicId_, '"', S::AfterDOCTYPEPublicIdentifier);
}

// 13.2.5.60 DOCTYPE public identifier (single-quoted) state
bool Tokenizer::doctypePublicIdentifierSingleQuotedState() {
    return doctypeIdentifier(publicId_, '\'', S::AfterDOCTYPEPublicIdentifier);
}

// 13.2.5.61 After DOCTYPE public identifier state
bool Tokenizer::afterDoctypePublicIdentifierState() {
    // Differs from the next state only in parse errors, which are not reported.
    return betweenDoctypePublicAndSystemIdentifiersState();
}

// 13.2.5.62 Between DOCTYPE public and system identifiers state
bool Tokenizer::betweenDoctypePublicAndSystemIdentifiersState() {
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
    return false;
}

// 13.2.5.63 After DOCTYPE system keyword state
bool Tokenizer::afterDoctypeSystemKeywordState() {
    // Differs from the next state only in parse errors, which are not reported.
    return beforeDoctypeSystemIdentifierState();
}

// 13.2.5.64 Before DOCTYPE system identifier state
bool Tokenizer::beforeDoctypeSystemIdentifierState() {
    return beforeDoctypeIdentifier(hasSystemId_, S::DOCTYPESystemIdentifierDoubleQuoted,
                                   S::DOCTYPESystemIdentifierSingleQuoted);
}

// 13.2.5.65 DOCTYPE system identifier (double-quoted) state
bool Tokenizer::doctypeSystemIdentifierDoubleQuotedState() {
    return doctypeIdentifier(systemId_, '"', S::AfterDOCTYPESystemIdentifier);
}

// 13.2.5.66 DOCTYPE system identifier (single-quoted) state
bool Tokenizer::doctypeSystemIdentifierSingleQuotedState() {
    return doctypeIdentifier(systemId_, '\'', S::AfterDOCTYPESystemIdentifier);
}

// 13.2.5.67 After DOCTYPE system identifier state
bool Tokenizer::afterDoctypeSystemIdentifierState() {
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
    return false;
}

// 13.2.5.68 Bogus DOCTYPE state
bool Tokenizer::bogusDoctypeState() {
    const char* q = static_cast<const char*>(std::memchr(p_, '>', static_cast<std::size_t>(end_ - p_)));
    p_ = q ? q + 1 : end_;
    return emitDoctype();
}

// ---------------------------------------------------------------- CDATA: 13.2.5.69-71

// 13.2.5.69 CDATA section state
bool Tokenizer::cdataSectionState() {
    const char* p = p_;
    for (;;) {
        const char* q = scanFor<']', '\r', '\0'>(p, end_);
        if (q != p) text_.appendInput(p, static_cast<std::size_t>(q - p));
        p_ = q;
        if (q == end_) return emitEof();
        if (*q == ']') {
            p_ = q + 1;
            state_ = S::CDATASectionBracket;
            return false;
        }
        if (*q == '\r') {
            p = skipCarriageReturn(q, text_);
        } else {  // tree construction decides about U+0000
            text_.appendInput(q, 1);
            textHasNul_ = true;
            p = q + 1;
        }
    }
}

// 13.2.5.70 CDATA section bracket state
bool Tokenizer::cdataSectionBracketState() {
    if (p_ < end_ && *p_ == ']') {
        ++p_;
        state_ = S::CDATASectionEnd;
    } else {
        text_.appendInput(p_ - 1, 1);
        state_ = S::CDATASection;
    }
    return false;
}

// 13.2.5.71 CDATA section end state
bool Tokenizer::cdataSectionEndState() {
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
    return false;
}

// ---------------------------------------------------------------- character references: 13.2.5.72-80

// 13.2.5.72 Character reference state, with the states it leads to
// (13.2.5.73-80) run in one go: p_ is just past the '&'. Appends the
// decoded reference, or the text as written when there is none, to `out`,
// and leaves p_ where the state that met the '&' goes on.
void Tokenizer::consumeCharacterReference(TokenText& out, bool inAttribute) {
    const char* amp = p_ - 1;
    const char* p = p_;
    if (p == end_) {
        out.appendInput(amp, 1);
        return;
    }
    if (*p == '#') {
        // 13.2.5.75-80 Numeric character reference: the value saturates
        // above U+10FFFF, which 13.2.5.80 turns into U+FFFD anyway.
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
        out.appendOther(std::string_view(utf8, text::encodeUtf8(adjustNumericReference(code), utf8)));
        return;
    }
    if (!isAsciiAlnum(static_cast<unsigned char>(*p))) {
        out.appendInput(amp, 1);
        return;
    }
    // 13.2.5.73 Named character reference: the longest name in the table.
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
    // 13.2.5.74 Ambiguous ampersand: no reference, the text stays as written.
    out.appendInput(amp, static_cast<std::size_t>(run - amp));
    p_ = run;
}

// ---------------------------------------------------------------- the loop

// Runs the state machine until a token other than characters is complete;
// characters on the way collect in text_. A switch rather than a table of
// member function pointers, so that the states inlined into it (declared
// inline in tokenizer_internal.h) cost no call. The states that ordinary
// markup passes through go on to the states they lead to without a return
// to the switch: the compiler knows the state each of their exits has just
// set, so a tag's way from '<' to '>' takes no dispatch at all.
[[gnu::always_inline]] inline void Tokenizer::run() {
    // Most calls start in the data state, right after a tag: one test
    // instead of the jump table.
    if (state_ == S::Data) [[likely]]
        goto data;
    for (;;) {
        switch (state_) {
        case S::Data:
        data:
            if (dataState()) return;
            if (state_ == S::TagOpen) goto tagOpen;
            continue;
        case S::RCDATA:
            if (rcdataState()) return;
            continue;
        case S::RAWTEXT:
            if (rawtextState()) return;
            continue;
        case S::ScriptData:
            if (scriptDataState()) return;
            continue;
        case S::PLAINTEXT:
            if (plaintextState()) return;
            continue;
        case S::TagOpen:
        tagOpen:
            if (tagOpenState()) return;
            if (state_ == S::TagName) goto tagName;
            if (state_ == S::EndTagOpen) goto endTagOpen;
            continue;
        case S::EndTagOpen:
        endTagOpen:
            if (endTagOpenState()) return;
            if (state_ == S::TagName) goto tagName;
            continue;
        case S::TagName:
        tagName:
            if (tagNameState()) return;
            if (state_ == S::BeforeAttributeName) goto beforeAttributeName;
            continue;
        case S::RCDATALessThanSign:
            if (rcdataLessThanSignState()) return;
            continue;
        case S::RCDATAEndTagOpen:
            if (rcdataEndTagOpenState()) return;
            continue;
        case S::RCDATAEndTagName:
            if (rcdataEndTagNameState()) return;
            continue;
        case S::RAWTEXTLessThanSign:
            if (rawtextLessThanSignState()) return;
            continue;
        case S::RAWTEXTEndTagOpen:
            if (rawtextEndTagOpenState()) return;
            continue;
        case S::RAWTEXTEndTagName:
            if (rawtextEndTagNameState()) return;
            continue;
        case S::ScriptDataLessThanSign:
            if (scriptDataLessThanSignState()) return;
            continue;
        case S::ScriptDataEndTagOpen:
            if (scriptDataEndTagOpenState()) return;
            continue;
        case S::ScriptDataEndTagName:
            if (scriptDataEndTagNameState()) return;
            continue;
        case S::ScriptDataEscapeStart:
            if (scriptDataEscapeStartState()) return;
            continue;
        case S::ScriptDataEscapeStartDash:
            if (scriptDataEscapeStartDashState()) return;
            continue;
        case S::ScriptDataEscaped:
            if (scriptDataEscapedState()) return;
            continue;
        case S::ScriptDataEscapedDash:
            if (scriptDataEscapedDashState()) return;
            continue;
        case S::ScriptDataEscapedDashDash:
            if (scriptDataEscapedDashDashState()) return;
            continue;
        case S::ScriptDataEscapedLessThanSign:
            if (scriptDataEscapedLessThanSignState()) return;
            continue;
        case S::ScriptDataEscapedEndTagOpen:
            if (scriptDataEscapedEndTagOpenState()) return;
            continue;
        case S::ScriptDataEscapedEndTagName:
            if (scriptDataEscapedEndTagNameState()) return;
            continue;
        case S::ScriptDataDoubleEscapeStart:
            if (scriptDataDoubleEscapeStartState()) return;
            continue;
        case S::ScriptDataDoubleEscaped:
            if (scriptDataDoubleEscapedState()) return;
            continue;
        case S::ScriptDataDoubleEscapedDash:
            if (scriptDataDoubleEscapedDashState()) return;
            continue;
        case S::ScriptDataDoubleEscapedDashDash:
            if (scriptDataDoubleEscapedDashDashState()) return;
            continue;
        case S::ScriptDataDoubleEscapedLessThanSign:
            if (scriptDataDoubleEscapedLessThanSignState()) return;
            continue;
        case S::ScriptDataDoubleEscapeEnd:
            if (scriptDataDoubleEscapeEndState()) return;
            continue;
        case S::BeforeAttributeName:
        beforeAttributeName:
            if (beforeAttributeNameState()) return;
            if (state_ == S::AttributeName) goto attributeName;
            continue;
        case S::AttributeName:
        attributeName:
            if (attributeNameState()) return;
            if (state_ == S::BeforeAttributeValue) goto beforeAttributeValue;
            if (state_ == S::AfterAttributeName) goto afterAttributeName;
            continue;
        case S::AfterAttributeName:
        afterAttributeName:
            if (afterAttributeNameState()) return;
            if (state_ == S::AttributeName) goto attributeName;
            continue;
        case S::BeforeAttributeValue:
        beforeAttributeValue:
            if (beforeAttributeValueState()) return;
            if (state_ == S::AttributeValueDoubleQuoted) goto attributeValueDoubleQuoted;
            if (state_ == S::AttributeValueSingleQuoted) goto attributeValueSingleQuoted;
            if (state_ == S::AttributeValueUnquoted) goto attributeValueUnquoted;
            continue;
        case S::AttributeValueDoubleQuoted:
        attributeValueDoubleQuoted:
            if (attributeValueDoubleQuotedState()) return;
            if (state_ == S::AfterAttributeValueQuoted) goto afterAttributeValueQuoted;
            continue;
        case S::AttributeValueSingleQuoted:
        attributeValueSingleQuoted:
            if (attributeValueSingleQuotedState()) return;
            if (state_ == S::AfterAttributeValueQuoted) goto afterAttributeValueQuoted;
            continue;
        case S::AttributeValueUnquoted:
        attributeValueUnquoted:
            if (attributeValueUnquotedState()) return;
            if (state_ == S::BeforeAttributeName) goto beforeAttributeName;
            continue;
        case S::AfterAttributeValueQuoted:
        afterAttributeValueQuoted:
            if (afterAttributeValueQuotedState()) return;
            if (state_ == S::BeforeAttributeName) goto beforeAttributeName;
            continue;
        case S::SelfClosingStartTag:
            if (selfClosingStartTagState()) return;
            continue;
        case S::BogusComment:
            if (bogusCommentState()) return;
            continue;
        case S::MarkupDeclarationOpen:
            if (markupDeclarationOpenState()) return;
            continue;
        case S::CommentStart:
            if (commentStartState()) return;
            continue;
        case S::CommentStartDash:
            if (commentStartDashState()) return;
            continue;
        case S::Comment:
            if (commentState()) return;
            continue;
        case S::CommentLessThanSign:
            if (commentLessThanSignState()) return;
            continue;
        case S::CommentLessThanSignBang:
            if (commentLessThanSignBangState()) return;
            continue;
        case S::CommentLessThanSignBangDash:
            if (commentLessThanSignBangDashState()) return;
            continue;
        case S::CommentLessThanSignBangDashDash:
            if (commentLessThanSignBangDashDashState()) return;
            continue;
        case S::CommentEndDash:
            if (commentEndDashState()) return;
            continue;
        case S::CommentEnd:
            if (commentEndState()) return;
            continue;
        case S::CommentEndBang:
            if (commentEndBangState()) return;
            continue;
        case S::DOCTYPE:
            if (doctypeState()) return;
            continue;
        case S::BeforeDOCTYPEName:
            if (beforeDoctypeNameState()) return;
            continue;
        case S::DOCTYPEName:
            if (doctypeNameState()) return;
            continue;
        case S::AfterDOCTYPEName:
            if (afterDoctypeNameState()) return;
            continue;
        case S::AfterDOCTYPEPublicKeyword:
            if (afterDoctypePublicKeywordState()) return;
            continue;
        case S::BeforeDOCTYPEPublicIdentifier:
            if (beforeDoctypePublicIdentifierState()) return;
            continue;
        case S::DOCTYPEPublicIdentifierDoubleQuoted:
            if (doctypePublicIdentifierDoubleQuotedState()) return;
            continue;
        case S::DOCTYPEPublicIdentifierSingleQuoted:
            if (doctypePublicIdentifierSingleQuotedState()) return;
            continue;
        case S::AfterDOCTYPEPublicIdentifier:
            if (afterDoctypePublicIdentifierState()) return;
            continue;
        case S::BetweenDOCTYPEPublicAndSystemIdentifiers:
            if (betweenDoctypePublicAndSystemIdentifiersState()) return;
            continue;
        case S::AfterDOCTYPESystemKeyword:
            if (afterDoctypeSystemKeywordState()) return;
            continue;
        case S::BeforeDOCTYPESystemIdentifier:
            if (beforeDoctypeSystemIdentifierState()) return;
            continue;
        case S::DOCTYPESystemIdentifierDoubleQuoted:
            if (doctypeSystemIdentifierDoubleQuotedState()) return;
            continue;
        case S::DOCTYPESystemIdentifierSingleQuoted:
            if (doctypeSystemIdentifierSingleQuotedState()) return;
            continue;
        case S::AfterDOCTYPESystemIdentifier:
            if (afterDoctypeSystemIdentifierState()) return;
            continue;
        case S::BogusDOCTYPE:
            if (bogusDoctypeState()) return;
            continue;
        case S::CDATASection:
            if (cdataSectionState()) return;
            continue;
        case S::CDATASectionBracket:
            if (cdataSectionBracketState()) return;
            continue;
        case S::CDATASectionEnd:
            if (cdataSectionEndState()) return;
            continue;
        }
    }
}

}  // namespace html
