#include <cstring>
#include <memory>
#include <new>

#include "index/index.h"
#include "output/file_write_internal.h"
#include "text/console.h"
#include "text/text.h"

namespace sitedex {

namespace {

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
        text::appendJsonString(p.linkLines, index.linkText(id));
        p.linkLines += ",\n";
    }
    p.linkStart.push_back(p.linkLines.size());
    p.wordStart.reserve(sorted.size() + 1);
    for (const WordId id : sorted) {
        p.wordStart.push_back(p.words.size());
        text::appendJsonString(p.words, index.wordText(id));
    }
    p.wordStart.push_back(p.words.size());
    return p;
}

constexpr std::string_view kWordOpen = "  ";
constexpr std::string_view kListOpen = ": [\n";
constexpr std::string_view kListClose = "  ],\n";
constexpr std::string_view kLastListClose = "  ]\n";

// Gathers the text into chunks of a fixed size and hands each full chunk to
// the sink, so that the file never stands in memory whole. After the first
// failed write the rest is dropped and that failure is what finish returns.
template <class Sink>
class ChunkWriter {
public:
    ChunkWriter(std::size_t chunkSize, Sink& sink)
        : buffer_(std::make_unique_for_overwrite<char[]>(chunkSize)), size_(chunkSize), sink_(sink) {}

    void put(std::string_view s) {
        while (s.size() >= size_ - used_) {
            const std::size_t n = size_ - used_;
            std::memcpy(buffer_.get() + used_, s.data(), n);
            used_ = size_;
            s.remove_prefix(n);
            flush();
        }
        std::memcpy(buffer_.get() + used_, s.data(), s.size());
        used_ += s.size();
    }

    bool failed() const { return static_cast<bool>(error_); }

    io::FileError finish() {
        flush();
        return error_;
    }

private:
    void flush() {
        if (!error_ && used_ > 0) error_ = sink_(std::string_view(buffer_.get(), used_));
        used_ = 0;
    }

    std::unique_ptr<char[]> buffer_;
    std::size_t size_;
    std::size_t used_ = 0;
    Sink& sink_;
    io::FileError error_;
};

// Streams index.json for the sorted words through `sink` in chunks of
// chunkSize bytes (the last one shorter).
template <class Sink>
io::FileError streamIndexJson(const WordIndex& index, const std::vector<WordId>& sorted, std::size_t chunkSize,
                              Sink& sink) {
    if (sorted.empty()) return sink(std::string_view("{}"));
    const JsonPieces p = escapePieces(index, sorted);
    const std::string_view lines = p.linkLines;
    const std::string_view words = p.words;
    ChunkWriter<Sink> out(chunkSize, sink);
    out.put("{\n");
    for (std::size_t i = 0; i < sorted.size() && !out.failed(); ++i) {
        out.put(kWordOpen);
        out.put(words.substr(p.wordStart[i], p.wordStart[i + 1] - p.wordStart[i]));
        out.put(kListOpen);
        const LinkList links = index.wordLinks(sorted[i]);
        std::size_t left = links.size();
        for (const LinkId link : links) {
            const std::string_view line = lines.substr(p.linkStart[link], p.linkStart[link + 1] - p.linkStart[link]);
            if (--left > 0) {
                out.put(line);
            } else {
                out.put(line.substr(0, line.size() - 2));  // the last link line without its ",\n"
                out.put("\n");
            }
        }
        out.put(i + 1 < sorted.size() ? kListClose : kLastListClose);
    }
    out.put("}");
    return out.finish();
}

}  // namespace

std::string buildIndexJson(const WordIndex& index, const std::vector<WordId>& sorted) {
    std::string out;
    auto append = [&out](std::string_view chunk) {
        out += chunk;
        return io::FileError{};
    };
    streamIndexJson(index, sorted, kIndexJsonChunk, append);
    return out;
}

std::string buildIndexJson(const WordIndex& index) { return buildIndexJson(index, index.sortedWords()); }

io::FileError writeIndexJson(io::ReplacementFile& file, const WordIndex& index, const std::vector<WordId>& sorted,
                             std::size_t chunkSize) {
    auto write = [&file](std::string_view chunk) { return file.write(chunk); };
    return streamIndexJson(index, sorted, chunkSize, write);
}

int writeIndexJsonFile(const OutputFolder& folder, const WordIndex& index, const std::vector<WordId>& sorted,
                       std::string& lines) {
    const std::string zielDat = folder.path + "index.json";
    io::ReplacementFile file;
    bool written = false;
    try {
        written =
            !createOutputFile(folder, "index.json", file) && !writeIndexJson(file, index, sorted) && !file.commit(0644);
    } catch (const std::bad_alloc&) {
        // The escaped links and words are held in memory while the text
        // goes out; a shortage fails this step only, and the previous
        // index.json stays.
    }
    if (!written) {
        lines += console::joinLine({"❌ Fehler beim Schreiben von", console::printable(zielDat)});
        return 3;
    }
    // The operands with a leading space give the message its two double
    // spaces; they are the tool's own and kept on purpose.
    lines += console::joinLine({"✅ Datei", console::printable(zielDat), " wurde erfolgreich mit",
                                std::to_string(index.wordCount()), "Einträgen erstellt."});
    return 0;
}

}  // namespace sitedex
