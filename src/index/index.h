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
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sitedex {

// Hash that lets string-keyed maps be searched with a string_view.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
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
// reuse for the next page): the page's link and the words already recorded
// for it, so the duplicate test is one set lookup. Where another page state
// has recorded the same link (two page paths giving one link), the test
// falls back to scanning the word's list.
struct PageState {
    // Page this state belongs to; a call for another page resets it.
    bool hasPage = false;
    std::string dateiPfad, prefix, searchDir;
    std::string link;               // webPath of the page
    LinkId linkId = 0;
    std::uint64_t binding = 0;      // 0: link not yet claimed in the link table
    std::uint64_t generation = 0;   // index generation the binding belongs to
    std::unordered_set<WordId> recordedWords;
    // Reused buffers.
    std::string cleanText, scratch;
    std::vector<std::string_view> words;
};

void tokenizeAndIndex(std::string_view text, std::string_view dateiPfad, std::string_view prefix,
                      std::string_view searchDir, PageState& page);
// Same, with a fresh page state (tests and one-off callers).
void tokenizeAndIndex(std::string_view text, std::string_view dateiPfad, std::string_view prefix,
                      std::string_view searchDir);

// Linear scan of a link list: the fallback duplicate test.
bool isAlreadyIn(const std::vector<LinkId>& list, LinkId link);

// Empties the index and the link table (tests only; the program never
// clears it). Page states bound before the call rebind on their next use.
void clearIndexForTests();

}  // namespace sitedex
