#include <algorithm>
#include <cstring>
#include <deque>

#include "index/index.h"
#include "text/text.h"

namespace sitedex {

namespace {

struct WordEntry {
    std::string word;
    std::vector<LinkId> links;
};

struct LinkEntry {
    std::string text;
    // The page binding that first recorded this link. Once a second binding
    // records it, `shared` is set and duplicate tests scan the word's list.
    std::uint64_t owner = 0;
    bool shared = false;
};

constexpr std::string_view kTrimSet = ".,:;!?()\"'<> \t\n\r*+-";

}  // namespace

// Deques keep their elements in place, so the maps can key on views into
// the stored strings.
struct WordIndex {
    std::deque<WordEntry> words;
    std::unordered_map<std::string_view, WordId> wordIds;
    std::deque<LinkEntry> links;
    std::unordered_map<std::string_view, LinkId> linkIds;
    std::uint64_t lastBinding = 0;
    std::uint64_t generation = 1;
};

namespace {
WordIndex theIndex;
}  // namespace

WordIndex& index = theIndex;
std::mutex mutex;

std::size_t wordCount() { return index.words.size(); }
std::string_view wordText(WordId id) { return index.words[id].word; }
const std::vector<LinkId>& wordLinks(WordId id) { return index.words[id].links; }
std::size_t linkCount() { return index.links.size(); }
std::string_view linkText(LinkId id) { return index.links[id].text; }

const std::vector<LinkId>* findWord(std::string_view word) {
    const auto it = index.wordIds.find(word);
    return it == index.wordIds.end() ? nullptr : &index.words[it->second].links;
}

std::vector<WordId> sortedWords() {
    std::vector<WordId> ids(index.words.size());
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<WordId>(i);
    std::sort(ids.begin(), ids.end(), [](WordId a, WordId b) {
        const std::string& x = index.words[a].word;
        const std::string& y = index.words[b].word;
        const int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));  // unsigned bytes
        return c != 0 ? c < 0 : x.size() < y.size();
    });
    return ids;
}

bool isAlreadyIn(const std::vector<LinkId>& list, LinkId link) {
    return std::find(list.begin(), list.end(), link) != list.end();
}

namespace {

void eraseAll(std::string& s, std::string_view what) {
    std::size_t pos = s.find(what);
    if (pos == std::string::npos) return;
    std::size_t out = pos;
    std::size_t in = pos;
    while (pos != std::string::npos) {
        std::memmove(s.data() + out, s.data() + in, pos - in);
        out += pos - in;
        in = pos + what.size();
        pos = s.find(what, in);
    }
    std::memmove(s.data() + out, s.data() + in, s.size() - in);
    s.resize(out + s.size() - in);
}

// Replaces every non-overlapping occurrence of `phrase` (left to right) by
// one space. `scratch` is a reusable buffer.
void replacePhrase(std::string& s, std::string_view phrase, std::string& scratch) {
    std::size_t pos = s.find(phrase);
    if (pos == std::string::npos) return;
    scratch.clear();
    std::size_t from = 0;
    while (pos != std::string::npos) {
        scratch.append(s, from, pos - from);
        scratch.push_back(' ');
        from = pos + phrase.size();
        pos = s.find(phrase, from);
    }
    scratch.append(s, from, std::string::npos);
    s.swap(scratch);
}

struct TrimTable {
    bool member[256] = {};
    constexpr TrimTable() {
        for (char c : kTrimSet) member[static_cast<unsigned char>(c)] = true;
    }
};
constexpr TrimTable kTrim;

bool isTrimmed(char c) { return kTrim.member[static_cast<unsigned char>(c)]; }

std::string_view trimWord(std::string_view w) {
    while (!w.empty() && isTrimmed(w.front())) w.remove_prefix(1);
    while (!w.empty() && isTrimmed(w.back())) w.remove_suffix(1);
    return w;
}

bool isStopWord(std::string_view w) { return stopWords.find(w) != stopWords.end(); }

// Lower-cases the text, removes the stop phrases, splits, trims and drops
// short words and stop words; the words left are views into page.cleanText.
void collectWords(std::string_view text, PageState& page) {
    text::toLower(text, page.cleanText);
    for (const std::string& phrase : stopPhrases) replacePhrase(page.cleanText, phrase, page.scratch);
    text::splitWhiteSpace(page.cleanText, page.words);
    std::size_t kept = 0;
    for (std::string_view w : page.words) {
        w = trimWord(w);
        if (w.size() < 3 || isStopWord(w)) continue;
        page.words[kept++] = w;
    }
    page.words.resize(kept);
}

void bindPage(std::string_view dateiPfad, std::string_view prefix, std::string_view searchDir, PageState& page) {
    if (page.hasPage && page.dateiPfad == dateiPfad && page.prefix == prefix && page.searchDir == searchDir) return;
    page.hasPage = true;
    page.dateiPfad.assign(dateiPfad);
    page.prefix.assign(prefix);
    page.searchDir.assign(searchDir);
    page.link = webPath(dateiPfad, prefix, searchDir);
    page.binding = 0;
    page.recordedWords.clear();
}

// Interns the page's link and claims it for this binding. Caller holds `mutex`.
LinkEntry& claimLink(PageState& page) {
    if (page.binding != 0 && page.generation == index.generation) return index.links[page.linkId];
    auto it = index.linkIds.find(page.link);
    if (it == index.linkIds.end()) {
        index.links.push_back(LinkEntry{page.link, 0, false});
        const auto id = static_cast<LinkId>(index.links.size() - 1);
        it = index.linkIds.emplace(index.links.back().text, id).first;
    }
    page.linkId = it->second;
    page.binding = ++index.lastBinding;
    page.generation = index.generation;
    page.recordedWords.clear();
    LinkEntry& link = index.links[page.linkId];
    if (link.owner == 0) {
        link.owner = page.binding;
    } else if (link.owner != page.binding) {
        link.shared = true;
    }
    return link;
}

void recordWord(std::string_view w, PageState& page, bool shared) {
    const auto it = index.wordIds.find(w);
    if (it == index.wordIds.end()) {
        index.words.push_back(WordEntry{std::string(w), {page.linkId}});
        const auto id = static_cast<WordId>(index.words.size() - 1);
        index.wordIds.emplace(index.words.back().word, id);
        page.recordedWords.insert(id);
        return;
    }
    std::vector<LinkId>& links = index.words[it->second].links;
    if (shared) {
        if (!isAlreadyIn(links, page.linkId)) links.push_back(page.linkId);
        return;
    }
    if (page.recordedWords.insert(it->second).second) links.push_back(page.linkId);
}

}  // namespace

std::string webPath(std::string_view dateiPfad, std::string_view prefix, std::string_view searchDir) {
    std::string path(dateiPfad);
    if (!searchDir.empty()) eraseAll(path, searchDir);
    std::string link;
    link.reserve(prefix.size() + path.size());
    link.append(prefix);
    link.append(path);
    eraseAll(link, "/index.html");
    return link;
}

void tokenizeAndIndex(std::string_view text, std::string_view dateiPfad, std::string_view prefix,
                      std::string_view searchDir, PageState& page) {
    bindPage(dateiPfad, prefix, searchDir, page);
    collectWords(text, page);

    std::lock_guard<std::mutex> lock(mutex);
    if (page.words.empty()) return;
    const LinkEntry& link = claimLink(page);
    for (std::string_view w : page.words) recordWord(w, page, link.shared);
}

void tokenizeAndIndex(std::string_view text, std::string_view dateiPfad, std::string_view prefix,
                      std::string_view searchDir) {
    PageState page;
    tokenizeAndIndex(text, dateiPfad, prefix, searchDir, page);
}

void clearIndexForTests() {
    std::lock_guard<std::mutex> lock(mutex);
    index.words.clear();
    index.wordIds.clear();
    index.links.clear();
    index.linkIds.clear();
    ++index.generation;
}

}  // namespace sitedex
