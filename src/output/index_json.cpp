#include <cstdlib>
#include <cstring>
#include <new>

#include "index/index.h"
#include "output/file_write_internal.h"
#include "text/console.h"
#include "text/text.h"

namespace sitedex {

namespace {

void appendUnicodeEscape(std::string& out, char32_t cp) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(text::kHexDigits[(cp >> shift) & 0xF]);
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
        const std::size_t len = text::decodeUtf8(s, pos, cp);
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
    const std::size_t len = text::decodeUtf8(s, pos, cp);
    if (len == 0) {
        out += "\\ufffd";
        return 1;
    }
    appendUnicodeEscape(out, cp);  // U+2028, U+2029
    return len;
}

// Every piece of index.json that repeats, escaped once: the link lines
// ("    \"<link>\",\n", a word's last link drops the comma) in one text,
// and the words as JSON strings in another.
struct JsonPieces {
    std::string linkLines;
    std::vector<std::size_t> linkStart;  // linkCount()+1 offsets into linkLines
    std::string words;
    std::vector<std::size_t> wordStart;  // offsets into words, in sorted order, plus the end
};

JsonPieces escapePieces(const WordIndex& index, const std::vector<WordId>& sorted) {
    JsonPieces p;
    const std::size_t links = index.linkCount();
    p.linkStart.reserve(links + 1);
    for (LinkId id = 0; id < links; ++id) {
        p.linkStart.push_back(p.linkLines.size());
        p.linkLines += "    ";
        appendJsonString(p.linkLines, index.linkText(id));
        p.linkLines += ",\n";
    }
    p.linkStart.push_back(p.linkLines.size());
    p.wordStart.reserve(sorted.size() + 1);
    for (const WordId id : sorted) {
        p.wordStart.push_back(p.words.size());
        appendJsonString(p.words, index.wordText(id));
    }
    p.wordStart.push_back(p.words.size());
    return p;
}

constexpr std::string_view kWordOpen = "  ";
constexpr std::string_view kListOpen = ": [\n";
constexpr std::string_view kListClose = "  ],\n";
constexpr std::string_view kLastListClose = "  ]\n";

std::size_t indexJsonSize(const WordIndex& index, const std::vector<WordId>& sorted, const JsonPieces& p) {
    std::size_t size = 2 + p.words.size() + 1;  // "{\n", the words, "}"
    for (const WordId id : sorted) {
        size += kWordOpen.size() + kListOpen.size() + kListClose.size();
        const std::vector<LinkId>& links = index.wordLinks(id);
        for (const LinkId link : links) size += p.linkStart[link + 1] - p.linkStart[link];
        if (!links.empty()) size -= 1;  // the last link line's comma
    }
    return size - (kListClose.size() - kLastListClose.size());
}

char* put(char* out, std::string_view piece) {
    std::memcpy(out, piece.data(), piece.size());
    return out + piece.size();
}

// Writes the text that indexJsonSize measured; returns one past its last byte.
char* writeIndexJson(char* out, const WordIndex& index, const std::vector<WordId>& sorted, const JsonPieces& p) {
    const std::string_view lines = p.linkLines;
    const std::string_view words = p.words;
    out = put(out, "{\n");
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        out = put(out, kWordOpen);
        out = put(out, words.substr(p.wordStart[i], p.wordStart[i + 1] - p.wordStart[i]));
        out = put(out, kListOpen);
        const std::vector<LinkId>& links = index.wordLinks(sorted[i]);
        for (const LinkId link : links)
            out = put(out, lines.substr(p.linkStart[link], p.linkStart[link + 1] - p.linkStart[link]));
        if (!links.empty()) {
            out[-2] = '\n';  // ",\n" of the last link line becomes "\n"
            --out;
        }
        out = put(out, i + 1 < sorted.size() ? kListClose : kLastListClose);
    }
    *out++ = '}';
    return out;
}

// The sizing pass and the writing pass must agree to the byte: fewer bytes
// written would leave unset bytes in index.json, more have run past the
// buffer. Either is a fault of this file, and the run stops rather than
// write a damaged index.
void requireWrittenAsSized(const char* start, std::size_t size, const char* end) {
    if (end == start + size) return;
    console::writeErr("interner Fehler: index.json mit " + std::to_string(size) + " Bytes bemessen, " +
                      std::to_string(end - start) + " geschrieben\n");
    std::abort();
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

std::string buildIndexJson(const WordIndex& index, const std::vector<WordId>& sorted) {
    if (sorted.empty()) return "{}";
    const JsonPieces pieces = escapePieces(index, sorted);
    std::string out(indexJsonSize(index, sorted, pieces), '\0');
    requireWrittenAsSized(out.data(), out.size(), writeIndexJson(out.data(), index, sorted, pieces));
    return out;
}

std::string buildIndexJson(const WordIndex& index) { return buildIndexJson(index, index.sortedWords()); }

io::FileError writeIndexJson(io::ReplacementFile& file, const WordIndex& index, const std::vector<WordId>& sorted) {
    if (sorted.empty()) return file.write("{}");
    const JsonPieces pieces = escapePieces(index, sorted);
    OutputBuffer json(indexJsonSize(index, sorted, pieces));
    requireWrittenAsSized(json.data(), json.view().size(), writeIndexJson(json.data(), index, sorted, pieces));
    return file.write(json.view());
}

int writeIndexJsonFile(const OutputFolder& folder, const WordIndex& index, const std::vector<WordId>& sorted) {
    const std::string zielDat = folder.path + "index.json";
    io::ReplacementFile file;
    bool written = false;
    try {
        written =
            !createOutputFile(folder, "index.json", file) && !writeIndexJson(file, index, sorted) && !file.commit(0644);
    } catch (const std::bad_alloc&) {
        // The text is built whole in memory; a shortage fails this step
        // only, and the previous index.json stays.
    }
    if (!written) {
        console::printLine({"❌ Fehler beim Schreiben von", zielDat});
        return 3;
    }
    // The operands with a leading space give the message its two double
    // spaces; they are the tool's own and kept on purpose.
    console::printLine(
        {"✅ Datei", zielDat, " wurde erfolgreich mit", std::to_string(index.wordCount()), "Einträgen erstellt."});
    return 0;
}

}  // namespace sitedex
