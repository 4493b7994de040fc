#pragma once
// Stop words, the block tokenizer and the shared word index.
//
// The index stores each word and each page link once; a word's list holds
// small integer link ids in the order they were added. Only
// tokenizeAndIndex writes it, under `mutex`, taking the lock once per
// content block after the text work (lower-casing, stop phrases,
// splitting, trimming, filtering) is done.
//
// Readers (wordCount, wordText, wordLinks, findWord, linkText, sortedWords,
// linkCount) take no lock: call them while holding `mutex`, or after every
// page worker has finished.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sitedex {

namespace detail {
inline std::uint64_t mulFold(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}
}  // namespace detail

// Hash of a word as the index and the stop-word set use it; the tokenizer
// computes it during the text work, outside the lock. Eight bytes per
// multiply: most words take one or two.
inline std::uint64_t wordHash(std::string_view word) {
    const char* p = word.data();
    std::size_t n = word.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        h = detail::mulFold(h ^ v, 0xBF58476D1CE4E5B9ull);
    }
    // The last 0..7 bytes, read as overlapping pieces (n is in h already).
    std::uint64_t tail = 0;
    if (n >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        tail = lo | (std::uint64_t{hi} << 32);
    } else if (n > 0) {
        tail = (std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
               (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) | static_cast<unsigned char>(p[n - 1]);
    }
    return detail::mulFold(h ^ tail, 0x94D049BB133111EBull);
}

// A word together with its wordHash, so that a map is searched without
// hashing the word again.
struct HashedWord {
    std::string_view text;
    std::uint64_t hash;
    friend bool operator==(const HashedWord& a, std::string_view b) { return a.text == b; }
};

// Hash that lets string-keyed maps be searched with a string_view or a HashedWord.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return wordHash(s); }
    std::size_t operator()(const HashedWord& w) const noexcept { return w.hash; }
};

// ---- stop words --------------------------------------------------------

// Every present key maps to true.
extern std::unordered_map<std::string, bool, StringHash, std::equal_to<>> stopWords;
extern std::vector<std::string> stopPhrases;

// Adds the entries of the stop-word file; prints "Hinweis: <datName> nicht
// gefunden." when it cannot be opened.
void loadStopWords(const std::string& datName);

// ---- word index ---------------------------------------------------------

struct WordIndex;  // defined in index/word_index.cpp
extern WordIndex& index;
extern std::mutex mutex;

using LinkId = std::uint32_t;
// Words are numbered 0 .. wordCount()-1 in the order they entered the index.
using WordId = std::uint32_t;

// Number of distinct words.
std::size_t wordCount();
std::string_view wordText(WordId id);
// The word's links in the order they were added; never empty.
const std::vector<LinkId>& wordLinks(WordId id);
// All word ids, sorted by the words' bytes (unsigned, a prefix first).
std::vector<WordId> sortedWords();

// The links of `word`, or null when it is not a key. Ids resolve through linkText.
const std::vector<LinkId>* findWord(std::string_view word);
// Distinct page links; link ids are 0 .. linkCount()-1.
std::size_t linkCount();
std::string_view linkText(LinkId id);

// ---- tokenizer ------------------------------------------------------------

// `webPath`: prefix + page path with every occurrence of searchDir removed,
// then every "/index.html" removed.
std::string webPath(std::string_view dateiPfad, std::string_view prefix, std::string_view searchDir);

// Per-page scratch a worker keeps across the blocks of one page (and may
// reuse for the next page): the page's link and, per word id, the stamp of
// the page binding that last recorded the link under that word, so the
// duplicate test is one array read. Where another page state has recorded
// the same link (two page paths giving one link), the test falls back to
// scanning the word's list.
struct PageState {
    // Page this state belongs to; a call for another page resets it.
    bool hasPage = false;
    std::string dateiPfad, prefix, searchDir;
    std::string link;               // webPath of the page
    LinkId linkId = 0;
    std::uint64_t binding = 0;      // 0: link not yet claimed in the link table
    std::uint64_t generation = 0;   // index generation the binding belongs to
    std::uint32_t stamp = 0;        // this state's current binding, counted per state
    std::uint64_t ordinal = 0;      // the page's position in the walk, set by the caller
    std::vector<std::uint32_t> wordStamps;  // by WordId: stamp that recorded the link
    // Reused buffers.
    std::string cleanText, scratch;
    std::vector<std::string_view> words;
    std::vector<std::uint64_t> hashes;  // wordHash of each of `words`
};

void tokenizeAndIndex(std::string_view text, std::string_view dateiPfad, std::string_view prefix,
                      std::string_view searchDir, PageState& page);
// Same, with a fresh page state (tests and one-off callers).
void tokenizeAndIndex(std::string_view text, std::string_view dateiPfad, std::string_view prefix,
                      std::string_view searchDir);

// Puts each word's links in the order in which one worker, taking the
// pages in walk order (PageState::ordinal), would have added them: by the
// first page that recorded the link under the word. Call it once every
// page worker is done; then the output is the same from run to run.
void settleLinkOrder();

// Linear scan of a link list: the fallback duplicate test.
bool isAlreadyIn(const std::vector<LinkId>& list, LinkId link);

// Empties the index and the link table (tests only; the program never
// clears it). Page states bound before the call rebind on their next use.
void clearIndexForTests();

}  // namespace sitedex
