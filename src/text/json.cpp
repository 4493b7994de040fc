// JSON strings as sitedex writes them: index.json, the search bundle's
// manifest.
#include <string>
#include <string_view>

#include "text/text.h"

namespace text {
namespace {

void appendUnicodeEscape(std::string& out, char32_t cp) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(cp >> shift) & 0xF]);
}

// ASCII bytes that a JSON string carries unchanged: not a control
// character, not '"' or '\\', and not '<', '>', '&' (kept out of
// HTML-sensitive contexts).
struct PlainTable {
    bool plain[128] = {};
    constexpr PlainTable() {
        for (int b = 0x20; b < 0x80; ++b) plain[b] = b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
    }
};
constexpr PlainTable kPlain;

// Length of the run at s[pos] that goes out unchanged: plain ASCII and
// valid UTF-8 other than U+2028 and U+2029.
std::size_t plainRun(std::string_view s, std::size_t pos) {
    const std::size_t start = pos;
    while (pos < s.size()) {
        const auto b = static_cast<unsigned char>(s[pos]);
        if (b < 0x80) {
            if (!kPlain.plain[b]) break;
            ++pos;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = decodeUtf8(s, pos, cp);
        if (len == 0 || cp == 0x2028 || cp == 0x2029) break;
        pos += len;
    }
    return pos - start;
}

// Appends the escaped form of the character at s[pos]; returns its length.
std::size_t appendEscaped(std::string& out, std::string_view s, std::size_t pos) {
    const auto b = static_cast<unsigned char>(s[pos]);
    switch (b) {
    case '"': out += "\\\""; return 1;
    case '\\': out += "\\\\"; return 1;
    case '\b': out += "\\b"; return 1;
    case '\f': out += "\\f"; return 1;
    case '\n': out += "\\n"; return 1;
    case '\r': out += "\\r"; return 1;
    case '\t': out += "\\t"; return 1;
    default: break;
    }
    if (b < 0x80) {
        appendUnicodeEscape(out, b);  // other control characters and < > &
        return 1;
    }
    char32_t cp = 0;
    const std::size_t len = decodeUtf8(s, pos, cp);
    if (len == 0) {
        out += "\\ufffd";
        return 1;
    }
    appendUnicodeEscape(out, cp);  // U+2028, U+2029
    return len;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t run = plainRun(s, pos);
        out.append(s.data() + pos, run);
        pos += run;
        if (pos < s.size()) pos += appendEscaped(out, s, pos);
    }
    out.push_back('"');
}

}  // namespace text
