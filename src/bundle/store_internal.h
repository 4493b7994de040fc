#pragma once
// The bundle's page store: what the search bundle keeps of each page beside
// the word index (its title, date and language, the text of its content
// blocks, how often each of its words occurs), filled by the page workers
// through their collectors only when a bundle is asked for.
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bundle/encoding_internal.h"
#include "index/collector.h"
#include "index/index.h"
#include "index/page_selection.h"
#include "io/io.h"

namespace sitedex {

// A word of a page with the number of times it occurs in the page's blocks.
struct WordCount {
    WordId word;
    std::uint32_t count;
};

// How often each word of a page occurs, counted by word id in an
// open-addressed table that a worker reuses from page to page: a block's
// distinct words cost one probe each, without sorting or a node per word.
class WordCounter {
public:
    // Inline: a page's every distinct word of a block passes here.
    void add(WordId word, std::uint32_t times) {
        // At most half full, so that probes stay short.
        if (2 * (used_.size() + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = word & mask;; i = (i + 1) & mask) {
            WordCount& slot = slots_[i];
            if (slot.count == 0) {
                slot = WordCount{word, times};
                used_.push_back(static_cast<std::uint32_t>(i));
                return;
            }
            if (slot.word == word) {
                slot.count = times > UINT32_MAX - slot.count ? UINT32_MAX : slot.count + times;
                return;
            }
        }
    }
    // The words counted since the last clear(), in table order.
    template <class Visit>
    void forEach(const Visit& visit) const {
        for (const std::uint32_t slot : used_) visit(slots_[slot]);
    }
    std::size_t size() const { return used_.size(); }
    void clear();

private:
    void grow();

    std::vector<WordCount> slots_;  // count 0: empty
    std::vector<std::uint32_t> used_;
};

// What a page worker gathers of one page (and reuses for the next).
struct PageRecord {
    std::string link;
    std::uint64_t ordinal = 0;        // place in the walk
    std::string heading;              // the first entry-header block's heading, collapsed
    std::string docTitle;             // the document's <title>, collapsed
    std::string date;                 // "YYYY-MM-DD" or "YYYY-MM" from the markup; empty when none
    std::string lang;                 // <html lang>, as written
    std::string canonical;            // the href of the first <link rel="canonical">, as written
    LeftOut leftOut = LeftOut::None;  // what the markup and the name decide; a canonical is weighed later
    // The block texts as the bundle stores them: each a varint length and
    // the bytes; made once, so that a text is copied no more than it must be.
    std::string blocks;
    std::uint32_t blockCount = 0;
    // The blocks' headings as the store keeps them: each the block's
    // number, the offset in its text, the text and the anchor (varints and
    // strings); within kPageHeadings and kPageHeadingBytes.
    std::string headings;
    std::uint32_t headingCount = 0;
    std::size_t headingBytes = 0;  // their texts' and anchors' bytes
    // The text past the kept part, hashed block by block: with the kept
    // bytes it makes the page's fingerprint, which sees every change.
    std::uint64_t cutTextHash = 0;
    WordCounter wordCounts;       // the indexed words of the blocks
    PageCounts pageCounts;        // where indexPageWords leaves the page's counts
    std::string encoded;          // scratch of PageStore::add
    std::string encodedHeadings;  // scratch of PageStore::add

    // The block's headings are kept while the page's stay within
    // kPageHeadings and kPageHeadingBytes, and lie in the text kept.
    void addBlock(std::string_view text, std::span<const BlockHeading> blockHeadings = {});
    // Adds the page's words as indexPageWords left them in pageCounts.
    void countPageWords();
    void clear();
};

// What the store holds of a page in memory: where its bytes wait. The rest
// (word counts, title, date and language, block texts) waits in the spool
// until the bundle is written, so that a page costs its link and 40 bytes here.
struct StoredPage {
    std::uint64_t ordinal = 0;
    std::uint64_t spoolAt = 0;        // where its spooled bytes start
    std::uint32_t length = 0;         // words in its blocks, repeats counted
    std::uint32_t countBytes = 0;     // the word counts' encoding, first
    std::uint32_t metaBytes = 0;      // then heading, title, date and language
    std::uint32_t blockBytes = 0;     // then the blocks' encoding
    std::uint32_t headingBytes = 0;   // then the headings' encoding
    bool inMemory = false;            // spoolAt is in the store's memory, not its file
    LeftOut leftOut = LeftOut::None;  // a page left out stores nothing else
};
static_assert(sizeof(StoredPage) <= 40, "a page's share of the store stays small on sites of 100,000 pages");

// The parts of a page that a reader of the store asks for.
struct PageMeta {
    std::string heading, docTitle, date, lang, canonical;  // as in PageRecord
    // A hash of every part of the page that its record and postings come
    // from (all but the word counts, which its text makes): equal on two
    // runs, the page is the same. Never 0.
    std::uint64_t fingerprint = 0;
};
enum PagePart : unsigned { kCounts = 1, kMeta = 2, kBlocks = 4, kHeadings = 8 };

struct LoadedPage {
    std::vector<WordCount> counts;  // in no particular order
    PageMeta meta;
    // The blocks as the bundle stores them: the number of blocks, then each
    // block's text, a varint length and the bytes; a view into the store
    // or into `room`, valid until the next load.
    std::string_view blocks;
    std::vector<PageHeading> headings;  // in document order; views valid until the next load
    // Spool bytes from `roomAt` on, read ahead: pages are asked for in
    // about the order they were spooled, so that one read serves several.
    // Kept from page to page: its size is the room, so that a read is not
    // preceded by zero-filling as much.
    std::string room;
    std::uint64_t roomAt = 0;
    std::size_t roomBytes = 0;  // how many of room's bytes hold the spool's
};

// The pages of a run, one per link: where two pages give one link, the one
// earlier in the walk stands for it, so the store does not depend on the
// workers' schedule.
//
// Block texts and word counts stay in memory up to `memoryBudget` bytes;
// beyond it they go to a spool, an unnamed temporary file in $TMPDIR (or
// /tmp), so that a large site's text is not held in memory until the end of
// the run. Where no such file can be made, or a write to it fails, the bytes
// stay in memory after all: nothing is lost either way.
//
// Pages bound for the spool are gathered up to kSpoolChunk bytes and
// written together: a page is some 8 KiB, and a write of its own cost more
// in the kernel than its bytes.
class PageStore {
public:
    // Enough for a small site (some 30 pages) to make no file. Past it the
    // spool's writes and reads cost about what the page faults of as much
    // memory would, and the budget stays in memory to the end of the
    // bundle, where the run's memory peaks.
    static constexpr std::size_t kMemoryBudget = std::size_t{256} << 10;
    static constexpr std::size_t kSpoolChunk = std::size_t{64} << 10;
    // What a read of the spool takes at least.
    static constexpr std::size_t kReadAhead = std::size_t{64} << 10;
    explicit PageStore(std::size_t memoryBudget = kMemoryBudget);
    ~PageStore();
    PageStore(const PageStore&) = delete;
    PageStore& operator=(const PageStore&) = delete;

    // Takes the page; `record` is left for the worker to clear and reuse.
    // Without memory for it, throws std::bad_alloc and holds no more pages
    // than before.
    void add(PageRecord& record);
    // The page of this link, or null.
    const StoredPage* find(std::string_view link) const;
    std::size_t size() const { return pages_.size(); }

    // Reads the parts of the page that `parts` names (PagePart bits) in one
    // read; false when the spool cannot be read back (errno in `err`).
    bool load(const StoredPage& page, unsigned parts, LoadedPage& out, int& err) const;
    // Gives up the spool's bytes once no page is loaded any more: the file
    // is cut to nothing, so that a sync of its file system (the bundle's)
    // does not write out what is only thrown away. A page of the spool
    // loads no more.
    void dropSpool();

private:
    // Writes the gathered pages to the spool; where that fails, they move
    // to memory. Under the lock.
    void flushPending();

    mutable std::mutex mutex_;
    std::unordered_map<std::string, StoredPage, StringHash, std::equal_to<>> pages_;
    io::FileDescriptor spool_;
    bool spoolTried_ = false;
    bool spoolWritable_ = false;
    std::uint64_t spoolEnd_ = 0;  // the gathered pages included
    std::string pending_;         // spool bytes not yet written: those that end at spoolEnd_
    std::size_t memoryBudget_;
    std::string memory_;  // within the budget, and what no file could take
};

}  // namespace sitedex
