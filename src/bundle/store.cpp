// The bundle's page store, and the collector that each page worker fills it through.
#include "bundle/store_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bundle/bundle.h"
#include "bundle/page_text_internal.h"
#include "bundle/segments_internal.h"

namespace sitedex {
namespace {

// The spool in $TMPDIR, or /tmp.
io::FileDescriptor openSpool() {
    // A worker may read the tree with its owner's rights; the spool is the
    // run's own, in the run's TMPDIR.
    const io::AsRunUser own;
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    return io::openUnnamedFile(dir);
}

// The counts: their number, then each as the word id and the count, two
// varints. Written through a pointer into room made once, since a page has
// hundreds of them.
void encodeCounts(const WordCounter& counts, std::string& out) {
    appendVarint(out, counts.size());
    const std::size_t start = out.size();
    out.resize(start + counts.size() * 2 * 5);
    char* p = out.data() + start;
    counts.forEach([&](const WordCount& c) { p = writeVarint(writeVarint(p, c.word), c.count); });
    out.resize(static_cast<std::size_t>(p - out.data()));
}

// The page's fingerprint (PageMeta): its spooled fields from `from` on, its
// block texts and what of them was cut, its headings; the link is the
// page's key, and its word counts follow from its text.
std::uint64_t pageFingerprint(const PageRecord& record, std::size_t from) {
    std::uint64_t h = keyHash(std::string_view(record.encoded).substr(from));
    h = mixHash(mixHash(mixHash(h, keyHash(record.blocks)), record.cutTextHash), record.blockCount);
    // The headings make part of the record and the postings' heading counts.
    h = mixHash(mixHash(h, keyHash(record.headings)), record.headingCount);
    return h != 0 ? h : 1;
}

}  // namespace

void WordCounter::grow() {
    std::vector<WordCount> old(std::max<std::size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    std::vector<std::uint32_t> oldUsed;
    oldUsed.swap(used_);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint32_t from : oldUsed) {
        std::size_t i = old[from].word & mask;
        while (slots_[i].count != 0) i = (i + 1) & mask;
        slots_[i] = old[from];
        used_.push_back(static_cast<std::uint32_t>(i));
    }
}

void WordCounter::clear() {
    for (const std::uint32_t slot : used_) slots_[slot] = WordCount{0, 0};
    used_.clear();
}

void PageRecord::addBlock(std::string_view text, std::span<const BlockHeading> blockHeadings) {
    // Past kPageTextBytes the page's text is cut: its words are in the
    // index and the shards all the same.
    if (blocks.size() >= kPageTextBytes) {
        cutTextHash = mixHash(cutTextHash, keyHash(text));
        return;
    }
    const std::string_view kept = cutAtCharacter(text, kPageTextBytes - blocks.size());
    appendField(blocks, kept);
    for (const BlockHeading& h : blockHeadings) {
        // A heading is kept only within its block's kept text, and only
        // while the page's headings stay within their bounds.
        if (headingCount >= kPageHeadings) break;
        const std::size_t bytes = h.text.size() + h.anchor.size();
        if (h.offset > kept.size() || h.text.size() > kept.size() - h.offset) break;
        if (bytes > kPageHeadingBytes - headingBytes) break;
        appendVarint(headings, blockCount);
        appendVarint(headings, h.offset);
        appendField(headings, h.text);
        appendField(headings, h.anchor);
        headingBytes += bytes;
        ++headingCount;
    }
    ++blockCount;
    if (kept.size() < text.size()) cutTextHash = mixHash(cutTextHash, keyHash(text.substr(kept.size())));
}

void PageRecord::countPageWords() {
    // A page without words leaves its occurrences empty.
    for (std::size_t k = 0; k < pageCounts.occurrences.size(); ++k)
        wordCounts.add(pageCounts.ids[k], pageCounts.occurrences[k]);
}

void PageRecord::clear() {
    link.clear();
    ordinal = 0;
    heading.clear();
    docTitle.clear();
    date.clear();
    lang.clear();
    canonical.clear();
    leftOut = LeftOut::None;
    blocks.clear();
    blockCount = 0;
    headings.clear();
    headingCount = 0;
    headingBytes = 0;
    cutTextHash = 0;
    wordCounts.clear();
    encoded.clear();
}

PageStore::PageStore(std::size_t memoryBudget) : memoryBudget_(memoryBudget) {}
PageStore::~PageStore() = default;

void PageStore::add(PageRecord& record) {
    if (record.leftOut != LeftOut::None) {
        // Nothing of it goes into the bundle: it keeps only its place, so
        // that it still stands for its link.
        StoredPage page;
        page.ordinal = record.ordinal;
        page.leftOut = record.leftOut;
        page.inMemory = true;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = pages_.find(std::string_view(record.link));
        if (it == pages_.end()) {
            pages_.emplace(record.link, page);
        } else if (it->second.ordinal > page.ordinal) {
            it->second = page;
        }
        return;
    }
    // The encoding is the worker's work, outside the lock.
    record.encoded.clear();
    encodeCounts(record.wordCounts, record.encoded);
    const std::size_t countBytes = record.encoded.size();
    for (const std::string* field : {&record.heading, &record.docTitle, &record.date, &record.lang, &record.canonical})
        appendField(record.encoded, *field);
    appendVarint(record.encoded, pageFingerprint(record, countBytes));
    const std::size_t metaBytes = record.encoded.size() - countBytes;
    appendVarint(record.encoded, record.blockCount);
    const std::size_t blockBytes = record.encoded.size() - countBytes - metaBytes + record.blocks.size();
    // The headings follow the blocks: their count, then their entries.
    std::string& tail = record.encodedHeadings;
    tail.clear();
    appendVarint(tail, record.headingCount);
    tail += record.headings;
    const std::size_t size = record.encoded.size() + record.blocks.size() + tail.size();

    StoredPage page;
    page.ordinal = record.ordinal;
    record.wordCounts.forEach([&](const WordCount& c) { page.length += c.count; });
    page.countBytes = static_cast<std::uint32_t>(countBytes);
    page.metaBytes = static_cast<std::uint32_t>(metaBytes);
    page.blockBytes = static_cast<std::uint32_t>(blockBytes);
    page.headingBytes = static_cast<std::uint32_t>(tail.size());

    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = pages_.find(std::string_view(record.link));
    if (it != pages_.end() && it->second.ordinal < page.ordinal) return;
    // Memory while the site's text is small: the first kMemoryBudget bytes
    // cost no file writes and reads. Then the file while it takes every
    // write (a full disk, say); after a failed one, memory again. What the
    // file holds already stays readable.
    const bool overBudget = memory_.size() + size > memoryBudget_;
    if (overBudget && !spoolTried_) {
        spoolTried_ = true;
        spool_ = openSpool();
        spoolWritable_ = spool_.isOpen();
    }
    if (overBudget && spoolWritable_ && pending_.size() + size > kSpoolChunk) flushPending();
    if (overBudget && spoolWritable_ && size <= kSpoolChunk) {
        if (pending_.empty()) pending_.reserve(kSpoolChunk);
        page.spoolAt = spoolEnd_;
        spoolEnd_ += size;
        pending_ += record.encoded;
        pending_ += record.blocks;
        pending_ += tail;
    } else if (overBudget && spoolWritable_ && io::writeAt(spool_.get(), record.encoded, spoolEnd_) == 0 &&
               io::writeAt(spool_.get(), record.blocks, spoolEnd_ + record.encoded.size()) == 0 &&
               io::writeAt(spool_.get(), tail, spoolEnd_ + record.encoded.size() + record.blocks.size()) == 0) {
        page.spoolAt = spoolEnd_;
        spoolEnd_ += size;
    } else {
        if (overBudget) spoolWritable_ = false;
        if (memory_.empty()) memory_.reserve(memoryBudget_);
        page.inMemory = true;
        page.spoolAt = memory_.size();
        try {
            memory_ += record.encoded;
            memory_ += record.blocks;
            memory_ += tail;
        } catch (...) {
            memory_.resize(page.spoolAt);
            throw;
        }
    }
    // Should the page's entry find no memory, its bytes stay unused: no
    // other page's place depends on them.
    if (it != pages_.end()) {
        it->second = page;
    } else {
        pages_.emplace(record.link, page);
    }
}

void PageStore::flushPending() {
    const std::uint64_t at = spoolEnd_ - pending_.size();
    if (pending_.empty() || io::writeAt(spool_.get(), pending_, at) == 0) {
        pending_.clear();
        return;
    }
    // The file takes no more: the gathered pages are read from memory instead.
    spoolWritable_ = false;
    if (memory_.empty()) memory_.reserve(memoryBudget_);
    const std::uint64_t base = memory_.size();
    memory_ += pending_;
    for (auto& [link, page] : pages_) {
        if (page.inMemory || page.spoolAt < at) continue;
        page.inMemory = true;
        page.spoolAt = base + (page.spoolAt - at);
    }
    spoolEnd_ = at;
    pending_ = std::string();
}

void PageStore::dropSpool() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spool_.isOpen()) return;
    // A failure leaves the bytes to the file system; nothing depends on them.
    io::truncateToNothing(spool_.get());
    spoolWritable_ = false;
}

const StoredPage* PageStore::find(std::string_view link) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = pages_.find(link);
    return it == pages_.end() ? nullptr : &it->second;
}

bool PageStore::load(const StoredPage& page, unsigned parts, LoadedPage& out, int& err) const {
    // The parts lie one after another: one span covers those asked for.
    const std::uint64_t metaAt = page.countBytes, blocksAt = metaAt + page.metaBytes;
    const std::uint64_t headingsAt = blocksAt + page.blockBytes, end = headingsAt + page.headingBytes;
    const std::uint64_t from = (parts & kCounts) != 0   ? 0
                               : (parts & kMeta) != 0   ? metaAt
                               : (parts & kBlocks) != 0 ? blocksAt
                                                        : headingsAt;
    const std::uint64_t to = (parts & kHeadings) != 0 ? end
                             : (parts & kBlocks) != 0 ? headingsAt
                             : (parts & kMeta) != 0   ? blocksAt
                                                      : metaAt;
    const auto size = static_cast<std::size_t>(to - from);
    const std::uint64_t pendingAt = spoolEnd_ - pending_.size();
    const std::uint64_t at = page.spoolAt + from;
    const char* data = nullptr;
    if (page.inMemory) {
        data = memory_.data() + at;
    } else if (!pending_.empty() && page.spoolAt >= pendingAt) {
        data = pending_.data() + (at - pendingAt);
    } else if (at >= out.roomAt && at + size <= out.roomAt + out.roomBytes) {
        data = out.room.data() + (at - out.roomAt);
    } else {
        // What the file holds from here, up to kReadAhead bytes, and the
        // whole span in any case.
        const std::size_t ahead = static_cast<std::size_t>(std::min<std::uint64_t>(kReadAhead, pendingAt - at));
        const std::size_t want = std::max(size, ahead);
        if (out.room.size() < want) out.room.resize(std::max(want, out.room.size() + out.room.size() / 2));
        out.roomBytes = 0;
        if (const int e = io::readAt(spool_.get(), out.room.data(), want, at); e != 0) {
            err = e;
            return false;
        }
        out.roomAt = at;
        out.roomBytes = want;
        data = out.room.data();
    }
    const std::string_view bytes(data, size);
    if ((parts & kCounts) != 0) {
        out.counts.clear();
        const std::string_view counts = bytes.substr(0, metaAt);
        std::size_t pos = 0;
        std::uint64_t n = 0;
        if (!readVarint(counts, pos, n)) n = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t word = 0, count = 0;
            if (!readVarint(counts, pos, word) || !readVarint(counts, pos, count) || word > UINT32_MAX) break;
            out.counts.push_back(WordCount{static_cast<WordId>(word),
                                           static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX))});
        }
    }
    if ((parts & kMeta) != 0) {
        const std::string_view meta = bytes.substr(metaAt - from, page.metaBytes);
        std::size_t pos = 0;
        for (std::string* field :
             {&out.meta.heading, &out.meta.docTitle, &out.meta.date, &out.meta.lang, &out.meta.canonical})
            if (!readField(meta, pos, *field)) field->clear();
        if (!readVarint(meta, pos, out.meta.fingerprint)) out.meta.fingerprint = 1;
    }
    out.blocks = (parts & kBlocks) != 0 ? bytes.substr(blocksAt - from, page.blockBytes) : std::string_view();
    out.headings.clear();
    if ((parts & kHeadings) != 0) {
        const std::string_view headings = bytes.substr(headingsAt - from);
        std::size_t pos = 0;
        std::uint64_t n = 0;
        if (!readVarint(headings, pos, n)) n = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t block = 0, offset = 0;
            PageHeading h;
            if (!readVarint(headings, pos, block) || !readVarint(headings, pos, offset) ||
                !readFieldView(headings, pos, h.text) || !readFieldView(headings, pos, h.anchor))
                break;
            h.block = static_cast<std::uint32_t>(block);
            h.offset = static_cast<std::uint32_t>(offset);
            out.headings.push_back(h);
        }
    }
    return true;
}

// ---- the collectors ---------------------------------------------------------

namespace {

// A page worker's way into the store: it gathers a page in its record and
// hands it over whole at the page's end.
class StoreCollector final : public PageCollector {
public:
    explicit StoreCollector(PageStore& store) : store_(store) {}
    PageCounts* pageCounts() override { return &record_.pageCounts; }
    void beginPage(std::string_view link, std::uint64_t ordinal) override {
        record_.clear();
        record_.link = link;
        record_.ordinal = ordinal;
    }
    void addBlock(std::string_view text, std::span<const BlockHeading> headings) override {
        record_.addBlock(text, headings);
    }
    void endPage(const PageFacts& facts) override {
        record_.countPageWords();
        record_.heading = keptTitle(facts.heading);
        record_.docTitle = keptTitle(facts.docTitle);
        record_.date = facts.date;
        record_.lang = languageTag(facts.lang);
        record_.canonical = facts.canonical;
        record_.leftOut = facts.leftOut;
        store_.add(record_);
    }

private:
    PageStore& store_;
    PageRecord record_;
};

}  // namespace

BundlePages::BundlePages() : store_(std::make_unique<PageStore>()) {}
BundlePages::~BundlePages() = default;

std::unique_ptr<PageCollector> BundlePages::newCollector() { return std::make_unique<StoreCollector>(*store_); }

}  // namespace sitedex
