#pragma once
// Stop words, the block tokenizer and the shared word index.
//
// The index stores each word and each page link once; a word's list holds
// small integer link ids in the order they were added. Only
// tokenizeAndIndex writes it, under `mutex`, taking the lock once per
// content block after the text work (lower-casing, stop phrases,
// splitting) is done.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sitedex {

// ---- stop words --------------------------------------------------------

extern std::unordered_map<std::string, bool> stopWords;
extern std::vector<std::string> stopPhrases;

// Adds the entries of the stop-word file; prints "Hinweis: <datName> nicht
// gefunden." when it cannot be opened.
void loadStopWords(const std::string& datName);

// ---- word index ---------------------------------------------------------

struct WordIndex;  // defined in index/word_index.h for its own code
extern WordIndex& index;
extern std::mutex mutex;

using LinkId = std::uint32_t;

// Number of distinct words.
std::size_t wordCount();
// The links of `word`, or null when it is not a key. Ids resolve through linkText.
const std::vector<LinkId>* findWord(std::string_view word);
std::string_view linkText(LinkId id);
// Every word with its link list, in no particular order.
template <class F>
void forEachWord(F&& visit);

// ---- tokenizer ------------------------------------------------------------

// `webPath`: prefix + page path with every occurrence of searchDir removed,
// then every "/index.html" removed.
std::string webPath(std::string_view dateiPfad, std::string_view prefix, std::string_view searchDir);

// Per-page scratch a worker keeps across the blocks of one page: the page's
// link id and the words already recorded for it, so the duplicate test is
// O(1) unless another page path shares the same link.
struct PageState {
    std::string dateiPfad;   // page the state belongs to
    LinkId link = 0;
    bool hasLink = false;
    std::vector<std::uint32_t> recordedWords;  // word ids recorded for this page (sorted or hashed by implementation)
    std::string cleanText;                     // reused buffers
    std::vector<std::string_view> words;
};

void tokenizeAndIndex(std::string_view text, std::string_view dateiPfad, std::string_view prefix,
                      std::string_view searchDir, PageState& page);
// Same, with a fresh page state (tests and one-off callers).
void tokenizeAndIndex(std::string_view text, std::string_view dateiPfad, std::string_view prefix,
                      std::string_view searchDir);

// Linear scan of a link list: the fallback duplicate test.
bool isAlreadyIn(const std::vector<LinkId>& list, LinkId link);

// Empties the index (tests only; the program never clears it).
void clearIndexForTests();

}  // namespace sitedex
