#include "text/text.h"

#include <unicode/uchar.h>

namespace text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool hasHighByte(std::string_view s) {
    for (unsigned char b : s)
        if (b >= 0x80) return true;
    return false;
}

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
        if (b0 == 0xF0 && at(1) < 0x90) return 0;  // overlong
        if (b0 == 0xF4 && at(1) >= 0x90) return 0; // above U+10FFFF
        cp = (char32_t(b0 & 0x07) << 18) | (char32_t(at(1) & 0x3F) << 12) | (char32_t(at(2) & 0x3F) << 6) |
             (at(3) & 0x3F);
        return 4;
    }
    return 0;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void toLower(std::string_view s, std::string& out) {
    out.clear();
    out.reserve(s.size());
    if (!hasHighByte(s)) {
        for (char c : s) out.push_back(asciiLower(c));
        return;
    }
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char c = s[pos];
        if (static_cast<unsigned char>(c) < 0x80) {
            out.push_back(asciiLower(c));
            ++pos;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = decodeUtf8(s, pos, cp);
        if (len == 0) {
            appendUtf8(out, kReplacement);
            ++pos;
            continue;
        }
        appendUtf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
        pos += len;
    }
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
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

// Length of the white-space character at s[pos], or 0 when none starts there.
std::size_t whiteSpaceAt(std::string_view s, std::size_t pos) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) return isWhiteSpace(b) ? 1 : 0;
    // Every non-ASCII white-space character starts with C2, E1, E2 or E3.
    if (b != 0xC2 && (b < 0xE1 || b > 0xE3)) return 0;
    char32_t cp = 0;
    const std::size_t len = decodeUtf8(s, pos, cp);
    return (len != 0 && isWhiteSpace(cp)) ? len : 0;
}

// Length of the (possibly invalid) character at s[pos] that is not white space.
std::size_t otherAt(std::string_view s, std::size_t pos) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) return 1;
    char32_t cp = 0;
    const std::size_t len = decodeUtf8(s, pos, cp);
    return len == 0 ? 1 : len;
}

}  // namespace

void splitWhiteSpace(std::string_view s, std::vector<std::string_view>& out) {
    out.clear();
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < s.size()) {
        const std::size_t ws = whiteSpaceAt(s, pos);
        if (ws != 0) {
            if (start != std::string_view::npos) {
                out.push_back(s.substr(start, pos - start));
                start = std::string_view::npos;
            }
            pos += ws;
        } else {
            if (start == std::string_view::npos) start = pos;
            pos += otherAt(s, pos);
        }
    }
    if (start != std::string_view::npos) out.push_back(s.substr(start));
}

std::string_view trimWhiteSpace(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t ws = whiteSpaceAt(s, begin);
        if (ws == 0) break;
        begin += ws;
    }
    // Scan forward so that multi-byte characters are decoded from their start.
    std::size_t end = begin;
    std::size_t pos = begin;
    while (pos < s.size()) {
        const std::size_t ws = whiteSpaceAt(s, pos);
        if (ws != 0) {
            pos += ws;
        } else {
            pos += otherAt(s, pos);
            end = pos;
        }
    }
    return s.substr(begin, end - begin);
}

}  // namespace text
