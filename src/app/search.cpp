// The interactive search: one word per line from standard input, looked up
// in the finished word index.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "app/app_internal.h"
#include "index/index.h"
#include "text/console.h"
#include "text/text.h"

namespace sitedex {
namespace {

constexpr std::size_t kReadChunk = 4096;

// Makes at least `n` unread bytes available unless the input ends first.
bool ensureBytes(InputReader& in, std::size_t n) {
    while (in.buffer.size() - in.pos < n && !in.ended) {
        if (in.pos > 0) {
            in.buffer.erase(0, in.pos);
            in.pos = 0;
        }
        std::size_t had = in.buffer.size();
        in.buffer.resize(had + kReadChunk);
        ssize_t got = ::read(in.fd, in.buffer.data() + had, kReadChunk);
        if (got < 0 && errno == EINTR) {
            in.buffer.resize(had);
            continue;
        }
        in.buffer.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got <= 0) in.ended = true;  // end of input, or a failure treated like it
    }
    return in.buffer.size() - in.pos >= n;
}

// Bytes that a UTF-8 sequence starting with `lead` claims: 2 to 4 for a
// lead byte, 1 for anything else.
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// Makes the whole character at the read position available. It reads on
// only while every byte after the lead is a continuation byte: a line end
// (or any other byte) shows that the sequence is already complete or cut
// short, so a query line ending in a two-byte character is answered as soon
// as its line end arrives.
void ensureCharacter(InputReader& in) {
    const std::size_t want = sequenceLength(static_cast<unsigned char>(in.buffer[in.pos]));
    for (;;) {
        const std::size_t have = in.buffer.size() - in.pos;
        if (have >= want || in.ended) return;
        for (std::size_t i = 1; i < have; ++i)
            if ((static_cast<unsigned char>(in.buffer[in.pos + i]) & 0xC0) != 0x80) return;
        ensureBytes(in, have + 1);
    }
}

// Length of the character at the read position (1 for a byte that starts
// no valid UTF-8 character), and whether it is white space.
std::size_t nextCharacter(InputReader& in, bool& isSpace) {
    auto byte = static_cast<unsigned char>(in.buffer[in.pos]);
    if (byte < 0x80) {
        isSpace = text::isWhiteSpace(byte);
        return 1;
    }
    ensureCharacter(in);
    char32_t cp = 0;
    std::size_t len = text::decodeUtf8(in.buffer, in.pos, cp);
    isSpace = len > 0 && text::isWhiteSpace(cp);
    return len > 0 ? len : 1;
}

// Skips to just past the next line end, holding no more than one read of it.
void discardRestOfLine(InputReader& in) {
    while (ensureBytes(in, 1)) {
        const char* start = in.buffer.data() + in.pos;
        const std::size_t left = in.buffer.size() - in.pos;
        // The buffer holds raw input, not a C string: memchr, bounded by `left`, is the search wanted.
        if (const void* lf = std::memchr(start, '\n', left)) {  // NOLINT(bugprone-not-null-terminated-result)
            in.pos += static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
            return;
        }
        in.pos = in.buffer.size();
    }
}

}  // namespace

int InputReader::peekByte() {
    if (!ensureBytes(*this, 1)) return -1;
    return static_cast<unsigned char>(buffer[pos]);
}

Query readQuery(InputReader& in) {
    Query query;
    // Leading white space; a line end first means an empty query.
    for (;;) {
        int c = in.peekByte();
        if (c < 0) return query;
        if (c == '\n') {
            in.skipByte();
            return query;
        }
        bool isSpace = false;
        std::size_t len = nextCharacter(in, isSpace);
        if (!isSpace) break;
        in.pos += len;
    }
    for (;;) {
        int c = in.peekByte();
        if (c < 0 || c == '\n') break;
        bool isSpace = false;
        std::size_t len = nextCharacter(in, isSpace);
        if (isSpace) break;
        if (query.word.size() + len > kMaxQueryBytes) {
            query.word.clear();
            query.overlong = true;
            break;
        }
        query.word.append(in.buffer, in.pos, len);
        in.pos += len;
    }
    // Whatever else the line holds is not part of this query.
    discardRestOfLine(in);
    return query;
}

void interactiveSearch(InputReader& in, const WordIndex& index) {
    for (;;) {
        console::writeOut("\nEnde der Suche durch Eingabe von exit\nSuche: ");
        const Query query = readQuery(in);
        std::string lowered = text::toLower(query.word);
        std::string_view input = text::trimWhiteSpace(lowered);
        if (!query.overlong && (input.empty() || input == "exit")) return;

        const LinkList locations = query.overlong ? LinkList() : index.findWord(input);
        if (locations.empty()) {
            console::printLine({"Nichts gefunden."});
            continue;
        }
        std::string answer = "Treffer in " + std::to_string(locations.size()) + " Dateien.\n";
        for (const LinkId loc : locations) {
            answer += " - ";
            answer += console::printable(index.linkText(loc));
            answer += '\n';
        }
        console::writeOut(answer);
    }
}

}  // namespace sitedex
