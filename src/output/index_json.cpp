#include "index/index.h"
#include "output/output.h"
#include "text/text.h"

namespace sitedex {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, char32_t cp) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < s.size()) {
        const auto b = static_cast<unsigned char>(s[pos]);
        if (b < 0x80) {
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '<': case '>': case '&': appendUnicodeEscape(out, b); break;
                default:
                    if (b < 0x20) {
                        appendUnicodeEscape(out, b);
                    } else {
                        out.push_back(static_cast<char>(b));
                    }
            }
            ++pos;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = text::decodeUtf8(s, pos, cp);
        if (len == 0) {
            out += "\\ufffd";
            ++pos;
        } else {
            if (cp == 0x2028 || cp == 0x2029) {
                appendUnicodeEscape(out, cp);
            } else {
                out.append(s.substr(pos, len));
            }
            pos += len;
        }
    }
    out.push_back('"');
}

std::string buildIndexJson(const std::vector<WordId>& sorted) {
    if (sorted.empty()) return "{}";
    std::string out = "{\n";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        out += "  ";
        appendJsonString(out, wordText(sorted[i]));
        out += ": [\n";
        const std::vector<LinkId>& links = wordLinks(sorted[i]);
        for (std::size_t j = 0; j < links.size(); ++j) {
            out += "    ";
            appendJsonString(out, linkText(links[j]));
            out += j + 1 < links.size() ? ",\n" : "\n";
        }
        out += i + 1 < sorted.size() ? "  ],\n" : "  ]\n";
    }
    out += "}";
    return out;
}

std::string buildIndexJson() { return buildIndexJson(sortedWords()); }

}  // namespace sitedex
