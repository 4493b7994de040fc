#pragma once
// What the search bundle keeps of each page beside the word index: its
// reader-facing title, date, language and the text of its content blocks.
// Filled by the page workers only when a bundle is asked for.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/index.h"

namespace sitedex {

struct PageRecord {
    std::string link;
    std::uint64_t ordinal = 0;             // place in the walk
    std::string heading;                   // the first entry-header block's heading, collapsed
    std::string docTitle;                  // the document's <title>, collapsed
    std::string date;                      // "YYYY-MM-DD" or "YYYY-MM" from the markup; empty when none
    std::string lang;                      // <html lang>, as written
    std::string text;                      // the block texts, one after another
    std::vector<std::uint32_t> blockEnds;  // where each block's text ends in `text`
    // How often each indexed word occurs in the blocks, counted by the page
    // worker, which has the words at hand: countKey(wordHash, count), sorted.
    std::vector<std::uint64_t> wordCounts;
};

// A word's hash and count in eight bytes: the hash's top 44 bits, the
// count capped at 2^20 - 1. Two words of a site that share those 44 bits
// (about one site in 300 with 300,000 words) lose their counts, not their pages.
inline constexpr int kCountBits = 20;
inline std::uint64_t countKey(std::uint64_t hash, std::uint32_t count) {
    const std::uint64_t capped = count < (1u << kCountBits) ? count : (1u << kCountBits) - 1;
    return (hash & ~((std::uint64_t{1} << kCountBits) - 1)) | capped;
}
inline std::uint64_t countKeyHash(std::uint64_t key) { return key & ~((std::uint64_t{1} << kCountBits) - 1); }
inline std::uint32_t countKeyCount(std::uint64_t key) {
    return static_cast<std::uint32_t>(key & ((std::uint64_t{1} << kCountBits) - 1));
}

// The records of a run, one per link: where two pages give one link, the
// one earlier in the walk stands for it, so the store does not depend on
// the workers' schedule.
class PageStore {
public:
    void add(PageRecord&& record);
    // The record of this link, or null.
    const PageRecord* find(std::string_view link) const;
    std::size_t size() const { return records_.size(); }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, PageRecord, StringHash, std::equal_to<>> records_;
};

// The words the index takes from `text` (lower-cased, stop phrases removed,
// split, trimmed, short and stop words dropped): views into page.cleanText,
// valid until the next call with this page state.
const std::vector<std::string_view>& indexedWords(std::string_view text, const StopList& stopList, PageState& page);

}  // namespace sitedex
