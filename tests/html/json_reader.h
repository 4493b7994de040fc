#pragma once
// A small JSON reader for the html5lib test files. Strings come out as
// UTF-8; a \u escape of an unpaired surrogate is encoded like any other
// code point (three bytes), which the tests need to express lone
// surrogates in the input.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/utf8.h"

namespace testjson {

// The fields that do not belong to `kind` keep their defaults, so `boolean` of a string is false
// and `array` of a number is empty.
struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Value> array;
    // Object members in file order (two vectors: a pair of an incomplete
    // type is not allowed in a vector member).
    std::vector<std::string> keys;
    // values[i] belongs to keys[i]; object() appends to both together, so the lengths agree.
    std::vector<Value> values;

    bool isNull() const { return kind == Kind::Null; }
    // Member `key` of an object, or null when absent.
    const Value* find(std::string_view key) const {
        // The first of several equal keys wins. A value that is not an object has no keys and
        // gives null. The pointer refers into `values` and lasts only as long as this Value stays
        // unchanged.
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &values[i];
        return nullptr;
    }
};

using testsupport::appendUtf8;

inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads four hex digits at s[i]; -1 when they are not there.
inline long readHex4(std::string_view s, std::size_t i) {
    // This also covers an `i` past the end, which decodeUnicodeEscape relies on when the second
    // escape is cut short.
    if (i + 4 > s.size()) return -1;
    long v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        int h = hexValue(s[i + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Decodes a \uXXXX escape at s[i] (i at the backslash), joining a
// surrogate pair written as two escapes. Returns the code point and sets
// `length` to the characters used, or returns -1.
inline long decodeUnicodeEscape(std::string_view s, std::size_t i, std::size_t& length) {
    if (i + 1 >= s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    long high = readHex4(s, i + 2);
    if (high < 0) return -1;
    // Backslash, u and four digits. This stays the length unless a valid low surrogate follows, so
    // an escape after a lone high surrogate is left for the next call.
    length = 6;
    if (high >= 0xD800 && high <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
        long low = readHex4(s, i + 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            length = 12;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    return high;
}

// Holds a view, so the text must outlive the parse. The cursor is not rewound, so one Reader
// serves one parse.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::optional<Value> parse() {
        Value v;
        if (!value(v)) return std::nullopt;
        skipSpace();
        // The text must be a single value; anything but white space after it fails the parse.
        if (i_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    void skipSpace() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }
    bool literal(std::string_view word) {
        // substr stops at the end of the text, so a word cut short there compares unequal.
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    bool value(Value& v) {
        skipSpace();
        if (i_ >= s_.size()) return false;
        char c = s_[i_];
        if (c == '{') return object(v);
        if (c == '[') return array(v);
        if (c == '"') {
            v.kind = Value::Kind::String;
            return string(v.string);
        }
        // `v` arrives freshly made, already Null with `boolean` false, which is why this branch
        // sets nothing and the one for "false" sets just the kind.
        if (literal("null")) return true;
        if (literal("true")) {
            v.kind = Value::Kind::Bool;
            v.boolean = true;
            return true;
        }
        if (literal("false")) {
            v.kind = Value::Kind::Bool;
            return true;
        }
        std::size_t start = i_;
        while (i_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[i_]) != std::string_view::npos) ++i_;
        // No character of a number here means that no value starts here, as with the ']' after a
        // trailing comma in "[1,]".
        if (start == i_) return false;
        v.kind = Value::Kind::Number;
        v.number = std::stod(std::string(s_.substr(start, i_ - start)));
        return true;
    }
    bool string(std::string& out) {
        // Skipped unseen: callers must have checked that the cursor is at a quote.
        ++i_;  // opening quote
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c != '\\') {
                out += c;
                ++i_;
                continue;
            }
            if (i_ + 1 >= s_.size()) return false;
            char e = s_[i_ + 1];
            if (e == 'u') {
                std::size_t length = 0;
                long cp = decodeUnicodeEscape(s_, i_, length);
                if (cp < 0) return false;
                appendUtf8(out, static_cast<char32_t>(cp));
                // 6 for one escape, 12 for a joined surrogate pair.
                i_ += length;
                continue;
            }
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case '/': out += '/'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            default: return false;
            }
            i_ += 2;
        }
        return false;
    }
    bool array(Value& v) {
        v.kind = Value::Kind::Array;
        ++i_;
        skipSpace();
        // The empty list needs its own test because the loop below demands a value before each
        // comma or bracket.
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            v.array.emplace_back();
            // Nested calls grow the vectors of this element, not v.array itself, so the reference
            // stays valid during the recursion.
            if (!value(v.array.back())) return false;
            skipSpace();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == ']') {
                ++i_;
                return true;
            }
            if (s_[i_++] != ',') return false;
        }
    }
    bool object(Value& v) {
        v.kind = Value::Kind::Object;
        ++i_;
        skipSpace();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (i_ >= s_.size() || s_[i_] != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (i_ >= s_.size() || s_[i_++] != ':') return false;
            v.keys.push_back(std::move(key));
            v.values.emplace_back();
            if (!value(v.values.back())) return false;
            skipSpace();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == '}') {
                ++i_;
                return true;
            }
            if (s_[i_++] != ',') return false;
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

inline std::optional<Value> parse(std::string_view text) { return Reader(text).parse(); }

}  // namespace testjson
