#include <fcntl.h>

#include <algorithm>

#include "index/index.h"
#include "io/io.h"
#include "text/console.h"
#include "text/text.h"

namespace sitedex {

namespace {

// Longest line accepted, its line feed not counted; a longer line ends reading.
constexpr std::size_t kMaxLine = 65535;

void takeLine(std::string_view line, std::string& lowered, StopList& list) {
    text::toLower(line, lowered);
    const std::string_view entry = text::trimWhiteSpace(lowered);
    if (entry.empty() || entry.front() == '#') return;
    if (entry.find_first_of(" <") != std::string_view::npos) {
        list.stopPhrases.emplace_back(entry);
    } else {
        list.stopWords.insert(entry);
    }
}

}  // namespace

void StopWordSet::insert(std::string_view word) {
    const std::uint64_t hash = wordHash(word);
    if (contains({word, hash})) return;
    words_.emplace_back(word);
    hashes_.push_back(hash);
    longest_ = std::max(longest_, word.size());
    if (words_.size() * 8 > slots_.size()) {
        // Rebuilt from the kept hashes, twice the size: at most an eighth
        // full, so that a word of the text that is none (most are not)
        // mostly meets an empty slot at once.
        slots_.assign(std::max<std::size_t>(16, slots_.size() * 2), 0);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = 0; i < words_.size(); ++i) {
            std::size_t at = hashes_[i] & mask;
            while (slots_[at] != 0) at = (at + 1) & mask;
            slots_[at] = static_cast<std::uint32_t>(i + 1);
        }
        return;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(words_.size());
}

StopList loadStopWords(const std::string& datName) {
    StopList list;
    // Only a regular file is a stop-word list: a pipe would block the run
    // before the walk, a device could feed it without end. Anything else is
    // reported like a missing file.
    const auto notFound = [&datName] {
        console::writeOut("Hinweis: " + datName + " nicht gefunden.\n");
        return StopList{};
    };
    std::size_t size = 0;
    const io::FileDescriptor file = io::openRegularFile(AT_FDCWD, datName.c_str(), size);
    if (!file.isOpen()) return notFound();
    const int fd = file.get();

    std::string pending;  // bytes read but not yet taken as lines
    std::string lowered;
    char chunk[65536];
    for (;;) {
        const ssize_t n = io::readSome(fd, chunk, sizeof chunk);
        if (n < 0) return list;  // read error: keep what was read, silently
        if (n == 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));

        std::size_t start = 0;
        for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
            std::string_view line(pending.data() + start, lf - start);
            if (line.size() > kMaxLine) return list;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            takeLine(line, lowered, list);
        }
        pending.erase(0, start);
        if (pending.size() > kMaxLine) return list;
    }
    if (!pending.empty()) {
        std::string_view line(pending);
        if (line.back() == '\r') line.remove_suffix(1);
        takeLine(line, lowered, list);
    }
    return list;
}

}  // namespace sitedex
