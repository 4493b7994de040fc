/*
 * Builds console lines and writes them through io::writeAll, and turns page names and other text
 * into a form that can be shown. printLine normally writes the string joinLine made and needs its
 * own stack buffer only when that allocation fails. printable and quote both step through their
 * input with text::decodeUtf8 and share the escape helpers, but quote also asks ICU whether a
 * character is printable. No state is kept between calls.
 */
#include "text/console.h"

#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "io/io.h"
#include "text/text.h"

namespace console {

namespace {

// Highest digit first, padded with zeros; bits above `digits` nibbles are dropped, so the caller
// picks a width that holds the value. For 0x1B and two digits the shifts are 4 and 0, giving 1,
// then B.
void appendHex(std::string& out, char32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(text::kHexDigits[(value >> shift) & 0xF]);
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintable(char32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL: return true;
    // Separators other than the ASCII space end here too, so quote writes U+00A0 as an escape.
    default: return false;
    }
}

void appendEscaped(std::string& out, char32_t cp) {
    switch (cp) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
    }
    if (cp < 0x20 || cp == 0x7F) {
        out += "\\x";
        appendHex(out, cp, 2);
    } else if (cp < 0x10000) {
        out += "\\u";
        appendHex(out, cp, 4);
    } else {
        out += "\\U";
        appendHex(out, cp, 8);
    }
}

}  // namespace

// A failed write to the console has nowhere left to be reported.
void writeOut(std::string_view s) { io::writeAll(STDOUT_FILENO, s); }
void writeErr(std::string_view s) { io::writeAll(STDERR_FILENO, s); }

std::string joinLine(std::initializer_list<std::string_view> operands) {
    // Room for the spaces and the newline: three operands need two spaces and one newline, no
    // operands just the newline. The appends below therefore never reallocate.
    std::size_t size = operands.size() + 1;
    for (std::string_view op : operands) size += op.size();
    std::string line;
    line.reserve(size);
    bool first = true;
    for (std::string_view op : operands) {
        if (!first) line.push_back(' ');
        line += op;
        first = false;
    }
    line.push_back('\n');
    return line;
}

void printLine(std::initializer_list<std::string_view> operands) {
    // joinLine fails before a byte is written, so the fallback never repeats part of a line.
    try {
        writeOut(joinLine(operands));
        return;
    } catch (const std::bad_alloc&) {}
    // No memory for the line: it goes out through a buffer on the stack,
    // whole where it fits, in pieces where it does not, but never lost.
    char buffer[4096];
    std::size_t used = 0;
    const auto put = [&](std::string_view s) {
        while (!s.empty()) {
            // Flushed only when more bytes follow, so a line of exactly 4096 bytes still goes out
            // in one write.
            if (used == sizeof buffer) {
                writeOut({buffer, used});
                used = 0;
            }
            const std::size_t n = std::min(s.size(), sizeof buffer - used);
            std::memcpy(buffer + used, s.data(), n);
            used += n;
            s.remove_prefix(n);
        }
    };
    bool first = true;
    for (std::string_view op : operands) {
        if (!first) put(" ");
        put(op);
        first = false;
    }
    put("\n");
    writeOut({buffer, used});
}

std::string printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const auto byte = static_cast<unsigned char>(s[pos]);
        if (byte >= 0x20 && byte < 0x7F) {
            if (byte == '\\') out.push_back('\\');
            out.push_back(static_cast<char>(byte));
            ++pos;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = byte < 0x80 ? 1 : text::decodeUtf8(s, pos, cp);
        if (len == 0) {
            out += "\\x";
            appendHex(out, byte, 2);
            // Only one byte is skipped, so decoding resumes at the next: E2 82 41 becomes two
            // escapes and a plain A.
            ++pos;
            continue;
        }
        if (byte < 0x80) cp = byte;
        // Printable ASCII was handled above, so only C0, DEL and C1 are left below 0xA0.
        if (cp < 0xA0)
            appendEscaped(out, cp);
        else
            out.append(s.substr(pos, len));
        pos += len;
    }
    return out;
}

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < s.size()) {
        char32_t cp = 0;
        // ASCII comes back with length 1, so a zero length means a byte of 0x80 or more.
        const std::size_t len = text::decodeUtf8(s, pos, cp);
        if (len == 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(s[pos]), 2);
            ++pos;
            continue;
        }
        if (cp == '"' || cp == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (isPrintable(cp)) {
            out.append(s.substr(pos, len));
        } else {
            appendEscaped(out, cp);
        }
        pos += len;
    }
    out.push_back('"');
    return out;
}

}  // namespace console
