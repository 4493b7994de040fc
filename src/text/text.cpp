#include "text/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <bit>
#include <cstdint>
#include <cstring>

// SITEDEX_NO_SIMD keeps the scalar lower-casing, so that path is built and
// tested on machines that have SSE2 as well.
#if defined(__SSE2__) && !defined(SITEDEX_NO_SIMD)
#define SITEDEX_SSE2_LOWER 1
#include <emmintrin.h>
#endif

namespace text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

std::size_t decodeUtf8(std::string_view s, std::size_t pos, char32_t& cp) {
    const std::size_t n = s.size() - pos;
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (n < 2 || !isContinuation(at(1))) return 0;
        cp = (char32_t(b0 & 0x1F) << 6) | (at(1) & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (n < 3 || !isContinuation(at(1)) || !isContinuation(at(2))) return 0;
        if (b0 == 0xE0 && at(1) < 0xA0) return 0;   // overlong
        if (b0 == 0xED && at(1) >= 0xA0) return 0;  // surrogate
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(at(1) & 0x3F) << 6) | (at(2) & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (n < 4 || !isContinuation(at(1)) || !isContinuation(at(2)) || !isContinuation(at(3))) return 0;
        if (b0 == 0xF0 && at(1) < 0x90) return 0;   // overlong
        if (b0 == 0xF4 && at(1) >= 0x90) return 0;  // above U+10FFFF
        cp = (char32_t(b0 & 0x07) << 18) | (char32_t(at(1) & 0x3F) << 12) | (char32_t(at(2) & 0x3F) << 6) |
             (at(3) & 0x3F);
        return 4;
    }
    return 0;
}

namespace {

// Lower-case forms of U+0080..U+07FF (the two-byte characters, where most
// non-ASCII letters of European text lie), looked up once from ICU.
struct TwoByteLower {
    char32_t lower[0x800 - 0x80];
    TwoByteLower() {
        for (char32_t cp = 0x80; cp < 0x800; ++cp)
            lower[cp - 0x80] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
    }
};

char32_t lowerCodePoint(char32_t cp) {
    if (cp >= 0x80 && cp < 0x800) {
        static const TwoByteLower table;
        return table.lower[cp - 0x80];
    }
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

char* putUtf8(char* out, char32_t cp) { return out + encodeUtf8(cp, out); }

constexpr std::uint64_t kEachByte = 0x0101010101010101ull;

// Eight ASCII bytes with A-Z lower-cased. No byte's sum carries into the
// next: every byte is below 0x80 and the addends below 0x40.
std::uint64_t lowerAsciiWord(std::uint64_t v) {
    const std::uint64_t atLeastA = v + (0x80 - 'A') * kEachByte;
    const std::uint64_t beyondZ = v + (0x80 - 'Z' - 1) * kEachByte;
    const std::uint64_t upper = atLeastA & ~beyondZ & (0x80 * kEachByte);
    return v | (upper >> 2);  // 0x80 >> 2 is the case bit 0x20
}

}  // namespace

char* toLower(std::string_view s, char* out) {
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p < end) {
#if defined(SITEDEX_SSE2_LOWER)
        // ASCII sixteen bytes at a time. A piece that holds a byte >= 0x80 is
        // stored whole all the same (only A-Z change), and then only its bytes
        // before that one count: out has room for the sixteen, as it is at most
        // kLowerGrowth times the bytes read ahead of the buffer's start, and
        // the buffer holds kLowerGrowth times the input.
        for (; end - p >= 16; p += 16, out += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Signed compares: bytes >= 0x80 are below 'A'.
            const __m128i upper =
                _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
            const int high = _mm_movemask_epi8(v);
            if (high != 0) {
                const int ascii = std::countr_zero(static_cast<unsigned>(high));
                p += ascii;
                out += ascii;
                break;
            }
        }
#endif
        // ASCII a word at a time, then up to the next byte >= 0x80.
        for (std::uint64_t v; end - p >= 8; p += 8, out += 8) {
            std::memcpy(&v, p, 8);
            if ((v & (0x80 * kEachByte)) != 0) break;
            v = lowerAsciiWord(v);
            std::memcpy(out, &v, 8);
        }
        while (p < end && static_cast<unsigned char>(*p) < 0x80) *out++ = asciiLower(*p++);
        if (p == end) break;
        // A two-byte character, the usual one in European text, decoded here.
        const auto b0 = static_cast<unsigned char>(*p);
        if (b0 >= 0xC2 && b0 <= 0xDF && end - p >= 2 && isContinuation(static_cast<unsigned char>(p[1]))) {
            out = putUtf8(out, lowerCodePoint((char32_t(b0 & 0x1F) << 6) | (static_cast<unsigned char>(p[1]) & 0x3F)));
            p += 2;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = decodeUtf8(s, static_cast<std::size_t>(p - s.data()), cp);
        if (len == 0) {
            out = putUtf8(out, kReplacement);
            ++p;
            continue;
        }
        out = putUtf8(out, lowerCodePoint(cp));
        p += len;
    }
    return out;
}

void toLower(std::string_view s, std::string& out) {
    out.resize(s.size() * kLowerGrowth);
    out.resize(static_cast<std::size_t>(toLower(s, out.data()) - out.data()));
}

std::string toLower(std::string_view s) {
    std::string out;
    toLower(s, out);
    return out;
}

bool isWhiteSpace(char32_t cp) {
    if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
    if (cp < 0x85) return false;
    switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

SpaceByte classOf(char c) { return kSpaceBytes.of[static_cast<unsigned char>(c)]; }

}  // namespace

// The byte patterns are the UTF-8 forms of U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t multiByteSpaceAt(std::string_view s, std::size_t pos) {
    const std::size_t left = s.size() - pos;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    if (left < 2) return 0;
    switch (at(0)) {
    case 0xC2: return (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;
    case 0xE1: return (left >= 3 && at(1) == 0x9A && at(2) == 0x80) ? 3 : 0;
    case 0xE3: return (left >= 3 && at(1) == 0x80 && at(2) == 0x80) ? 3 : 0;
    default: break;  // E2
    }
    if (left < 3) return 0;
    if (at(1) == 0x80) {
        const unsigned char b = at(2);
        return ((b >= 0x80 && b <= 0x8A) || b == 0xA8 || b == 0xA9 || b == 0xAF) ? 3 : 0;
    }
    return (at(1) == 0x81 && at(2) == 0x9F) ? 3 : 0;
}

namespace {

// Length of the white-space character at s[pos], or 0 when none starts there.
std::size_t whiteSpaceAt(std::string_view s, std::size_t pos) {
    switch (classOf(s[pos])) {
    case SpaceByte::Space: return 1;
    case SpaceByte::Lead: return multiByteSpaceAt(s, pos);
    default: return 0;
    }
}

}  // namespace

// Steps byte by byte through the text between white space: a byte that is
// not white space and not a possible start of it belongs to the word
// whatever character it is part of.
void splitWhiteSpace(std::string_view s, std::vector<std::string_view>& out) {
    out.clear();
    const std::size_t n = s.size();
    std::size_t pos = 0;
    for (;;) {
        std::size_t ws = 0;
        while (pos < n && (ws = whiteSpaceAt(s, pos)) != 0) pos += ws;
        if (pos == n) return;
        const std::size_t start = pos;
        while (pos < n) {
            const SpaceByte c = classOf(s[pos]);
            if (c != SpaceByte::Other && (c == SpaceByte::Space || multiByteSpaceAt(s, pos) != 0)) break;
            ++pos;
        }
        out.push_back(s.substr(start, pos - start));
    }
}

std::string_view trimWhiteSpace(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t ws = whiteSpaceAt(s, begin);
        if (ws == 0) break;
        begin += ws;
    }
    // Scan forward so that multi-byte white space is recognised from its start.
    std::size_t end = begin;
    std::size_t pos = begin;
    while (pos < s.size()) {
        const std::size_t ws = whiteSpaceAt(s, pos);
        if (ws != 0) {
            pos += ws;
        } else {
            end = ++pos;
        }
    }
    return s.substr(begin, end - begin);
}

std::string upperCaseFirst(std::string_view s) {
    char32_t cp = 0;
    const std::size_t len = s.empty() ? 0 : decodeUtf8(s, 0, cp);
    if (len == 0 || cp < 0x80) {
        std::string out(s);
        if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
        return out;
    }
    UChar in[2];
    int32_t inUnits = 0;
    U16_APPEND_UNSAFE(in, inUnits, static_cast<UChar32>(cp));
    UChar upper[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t units = u_strToUpper(upper, 8, in, inUnits, "", &status);
    if (U_FAILURE(status) || units != inUnits) return std::string(s);
    std::string out;
    for (int32_t i = 0; i < units;) {
        UChar32 c = 0;
        U16_NEXT_UNSAFE(upper, i, c);
        char bytes[4];
        out.append(bytes, encodeUtf8(static_cast<char32_t>(c), bytes));
    }
    out.append(s.substr(len));
    return out;
}

}  // namespace text
