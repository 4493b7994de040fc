/*
 * Parses a document in one forward pass by recursive descent, copying strings, keys and numbers
 * into a tree of Json values. One cursor runs through the text: peek skips white space and shows
 * the next character without taking it, the other steps take what they match, and value calls
 * itself for what arrays and objects hold. The first step that fails returns false through all its
 * callers. A reader serves one document, since its cursor and its count of values are not reset.
 */
#include <algorithm>

#include "bundle/json_internal.h"
#include "text/text.h"

namespace sitedex {
namespace {

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}
    // The position is compared too, because peek returns '\0' for a NUL byte in the text as well
    // as for its end.
    bool document(Json& out) { return value(out, 0) && peek() == '\0' && pos_ == text_.size(); }

private:
    // A manifest nests two levels; a planted one cannot exhaust the stack.
    static constexpr int kMaxDepth = 8;

    char peek() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t' || text_[pos_] == '\r'))
            ++pos_;
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }
    bool expect(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    bool hex4(std::uint32_t& v) {
        if (text_.size() - pos_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return false;
            v = v << 4 | static_cast<std::uint32_t>(d);
        }
        return true;
    }
    bool string(std::string& out) {
        if (!expect('"')) return false;
        out.clear();
        for (;;) {
            if (pos_ >= text_.size()) return false;
            const char c = text_[pos_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size()) return false;
            const char e = text_[pos_++];
            // The two strings run in parallel: n is at index 5 of the first, the line feed at
            // index 5 of the second.
            const std::string_view simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
            if (const auto at = simple.find(e); at != std::string_view::npos) {
                out.push_back(meant[at]);
                continue;
            }
            std::uint32_t cp = 0;
            if (e != 'u' || !hex4(cp)) return false;
            if (cp >= 0xD800 && cp < 0xDC00) {
                std::uint32_t low = 0;
                if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp < 0xE000) {
                return false;
            }
            char utf8[4];
            out.append(utf8, text::encodeUtf8(static_cast<char32_t>(cp), utf8));
        }
    }
    bool number(Json& out) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && std::string_view("-+.0123456789eE").find(text_[pos_]) != std::string_view::npos)
            ++pos_;
        const std::string_view digits = text_.substr(start, pos_ - start);
        if (digits.empty()) return false;
        out.kind = Json::Kind::Number;
        // At most 15 digits keep the value below 10^15, so it neither overflows nor passes 2^53.
        // `-5`, `1.0` and `007` are left with whole false and number 0; their spelling is in text.
        out.whole = digits.size() <= 15 &&
                    std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                    (digits.size() == 1 || digits[0] != '0');
        if (out.whole)
            for (const char c : digits) out.number = out.number * 10 + static_cast<std::uint64_t>(c - '0');
        out.text = digits;
        return true;
    }
    bool value(Json& out, int depth) {
        // The root has depth 0, so depth 8 is the last one read. values_ counts over the whole
        // document, not per array.
        if (depth > kMaxDepth || ++values_ > kMaxManifestValues) return false;
        const char c = peek();
        if (c == '"') {
            out.kind = Json::Kind::String;
            return string(out.text);
        }
        if (c == '[' || c == '{') {
            ++pos_;
            out.kind = c == '[' ? Json::Kind::Array : Json::Kind::Object;
            const char close = c == '[' ? ']' : '}';
            if (peek() == close) return expect(close);
            for (;;) {
                // Key and value are appended in step, so keys[i] belongs to items[i]. After a
                // comma another one must follow: `[1,]` fails in number, which finds no digits.
                if (c == '{' && (!string(out.keys.emplace_back()) || !expect(':'))) return false;
                if (!value(out.items.emplace_back(), depth + 1)) return false;
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                return expect(close);
            }
        }
        if (c == 't' || c == 'f' || c == 'n') {
            out.kind = c == 'n' ? Json::Kind::Null : Json::Kind::Bool;
            return literal(c == 't' ? "true" : c == 'f' ? "false" : "null");
        }
        return number(out);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t values_ = 0;
};

}  // namespace

// `out` must come in freshly made, since items are appended and digits added to what it holds.
// After false it may hold part of the document.
bool readJson(std::string_view text, Json& out) { return JsonReader(text).document(out); }

}  // namespace sitedex
