#pragma once
// UTF-8 handling, lower-casing and white space, shared by the tokenizer of
// the word index, the stop-word list, the page test and the search.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Whether the n bytes at a and b are equal, by a few overlapping word loads:
// for the short keys of lookup tables, where calling memcmp costs more than
// the comparison.
inline bool sameShortBytes(const char* a, const char* b, std::size_t n) {
    const auto load8 = [](const char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    };
    const auto load4 = [](const char* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (load8(a + i) != load8(b + i)) return false;
        return load8(a + n - 8) == load8(b + n - 8);
    }
    if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Decodes the UTF-8 character at s[pos]. Returns its length in bytes (1..4)
// and stores the code point, or returns 0 when no valid character starts
// there (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t decodeUtf8(std::string_view s, std::size_t pos, char32_t& cp);

// The one UTF-8 encoder: writes cp (at most U+10FFFF) to out, which has
// room for four bytes, and returns the number of bytes written.
constexpr std::size_t encodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Lower-case hexadecimal digits, for the escapes of the console and of
// index.json.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// Simple one-to-one lower-case mapping per code point. Pure ASCII text
// changes only in A-Z; in text with any byte >= 0x80 every byte that is
// not part of valid UTF-8 becomes U+FFFD, so the result is valid UTF-8.
std::string toLower(std::string_view s);
void toLower(std::string_view s, std::string& out);  // reuses out's buffer

// The most bytes toLower makes of one input byte: an invalid byte becomes
// the three bytes of U+FFFD, a character of two or more bytes at most four.
inline constexpr std::size_t kLowerGrowth = 3;

// toLower into a caller's buffer of at least kLowerGrowth * s.size()
// bytes, which it need not clear first; returns the end of what it wrote.
char* toLower(std::string_view s, char* out);

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool isWhiteSpace(char32_t cp);

// What a byte says about white space: an ASCII white-space byte, the first
// byte of a possible multi-byte white-space character (every one starts
// with C2, E1, E2 or E3; a byte inside a character, 80..BF, never does),
// or neither.
enum class SpaceByte : unsigned char { Other, Space, Lead };
struct SpaceBytes {
    SpaceByte of[256] = {};
    constexpr SpaceBytes() {
        for (unsigned b = 0x09; b <= 0x0D; ++b) of[b] = SpaceByte::Space;
        of[0x20] = SpaceByte::Space;
        of[0xC2] = of[0xE1] = of[0xE2] = of[0xE3] = SpaceByte::Lead;
    }
};
inline constexpr SpaceBytes kSpaceBytes;

// Length of the white-space character at s[pos], whose first byte is a
// SpaceByte::Lead, or 0 when it is none.
std::size_t multiByteSpaceAt(std::string_view s, std::size_t pos);

// Replaces out's contents with the maximal runs of non-white-space
// characters of s, as views into s, in text order. Bytes that are not valid
// UTF-8 count as non-white-space.
void splitWhiteSpace(std::string_view s, std::vector<std::string_view>& out);
std::string_view trimWhiteSpace(std::string_view s);

// `s` with its first character upper-cased as JavaScript's toUpperCase()
// does it (the full, context-free mapping), where that takes as many UTF-16
// units as the character: "ß", whose upper case is "SS", stays.
std::string upperCaseFirst(std::string_view s);

// `s` as a JSON string, quotes included, as index.json and the search
// bundle's manifest hold text: quote, backslash and control characters
// escaped, '<', '>', '&', U+2028 and U+2029 as \u escapes (safe inside
// HTML and JavaScript), a byte that is not UTF-8 as \ufffd.
void appendJsonString(std::string& out, std::string_view s);

}  // namespace text
