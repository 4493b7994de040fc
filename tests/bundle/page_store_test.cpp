// The page store gives back what it was given, whether the bytes waited in
// memory, in the spool file, or in memory because no spool could be made.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "bundle/page_text_internal.h"
#include "bundle/store_internal.h"

namespace {

using sitedex::PageRecord;
using sitedex::PageStore;
using sitedex::StoredPage;
using sitedex::WordCount;

struct Page {
    std::string link;
    std::uint64_t ordinal;
    std::vector<std::string> blocks;
    std::vector<sitedex::WordId> words;  // one word id per occurrence
    // Headings of its blocks, as the scan hands them in: by block, each
    // its offset, text and anchor.
    std::vector<std::vector<std::tuple<std::uint32_t, std::string, std::string>>> headings;
};

// The block's headings as views, for addBlock.
std::vector<sitedex::BlockHeading> headingViews(const Page& p, std::size_t block) {
    std::vector<sitedex::BlockHeading> views;
    for (const auto& [offset, text, anchor] : p.headings[block]) views.push_back({offset, text, anchor});
    return views;
}

// The headings as the store gives them back: block, offset, text, anchor.
using HeadingRow = std::tuple<std::uint32_t, std::uint32_t, std::string, std::string>;

std::vector<HeadingRow> expectedHeadings(const Page& p) {
    std::vector<HeadingRow> rows;
    for (std::size_t b = 0; b < p.headings.size(); ++b)
        for (const auto& [offset, text, anchor] : p.headings[b]) rows.emplace_back(b, offset, text, anchor);
    return rows;
}

std::vector<HeadingRow> loadedHeadings(const sitedex::LoadedPage& loaded) {
    std::vector<HeadingRow> rows;
    for (const sitedex::PageHeading& h : loaded.headings)
        rows.emplace_back(h.block, h.offset, std::string(h.text), std::string(h.anchor));
    return rows;
}

std::vector<Page> samplePages() {
    std::vector<Page> pages;
    for (std::uint64_t i = 0; i < 40; ++i) {
        Page p{
            "/p/" + std::to_string(i % 30) + ".html", 100 - i, {}, {}, {}};  // links 0..9 twice, the later page first
        for (std::uint64_t b = 0; b < i % 4; ++b) p.blocks.push_back(std::string(200 * b + i, char('a' + b)));
        // One page larger than the spool's chunk, which goes to the file
        // by itself.
        if (i == 17) p.blocks.push_back(std::string(PageStore::kSpoolChunk + 100, 'x'));
        pages.push_back(p);
    }
    // Headings in every other block: one at the block's start with an
    // anchor, and in longer blocks one further in without.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        Page& p = pages[i];
        p.headings.resize(p.blocks.size());
        for (std::size_t b = 0; b < p.blocks.size(); ++b) {
            if ((i + b) % 2 != 0) continue;
            const std::string& text = p.blocks[b];
            p.headings[b].emplace_back(0, text.substr(0, 3), "abschnitt-" + std::to_string(i));
            if (text.size() > 100) p.headings[b].emplace_back(90, text.substr(90, 7), "");
        }
    }
    for (std::uint64_t i = 0; i < 40; ++i) {
        Page& p = pages[i];
        // Ids of one to four varint bytes.
        for (std::uint64_t w = 0; w < 3 * i; ++w)
            p.words.push_back(static_cast<sitedex::WordId>(w % (i + 1) * 90001 * (i % 3 + 1) + i));
    }
    return pages;
}

std::string expectedBlocks(const Page& p) {
    std::string out;
    sitedex::appendVarint(out, p.blocks.size());
    for (const std::string& b : p.blocks) {
        sitedex::appendVarint(out, b.size());
        out += b;
    }
    return out;
}

std::vector<std::pair<std::uint64_t, std::uint32_t>> expectedCounts(const Page& p) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> counts;
    for (const sitedex::WordId h : p.words) {
        auto it = std::find_if(counts.begin(), counts.end(), [h](const auto& c) { return c.first == h; });
        if (it == counts.end()) {
            counts.emplace_back(h, 1);
        } else {
            ++it->second;
        }
    }
    std::sort(counts.begin(), counts.end());
    return counts;
}

TEST(PageStore, GivesBackEachLinksEarliestPageFromMemoryFileOrFallback) {
    const struct {
        const char* name;
        std::size_t budget;
        const char* tmpdir;
        rlim_t fileLimit;  // what the spool file may grow to; 0: no limit
    } cases[] = {
        {"all in memory", PageStore::kMemoryBudget, nullptr, 0},
        {"all in the spool file", 0, nullptr, 0},
        {"memory first, then the file", 3000, nullptr, 0},
        {"no spool file can be made", 0, "/nonexistent-sitedex-spool", 0},
        // The first chunk of pages fails part way; or the file takes a
        // chunk and then fails part way into the large page.
        {"the file full at the first chunk", 0, nullptr, 5'000},
        {"the file full after a chunk", 0, nullptr, 70'000},
    };
    const std::vector<Page> pages = samplePages();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* saved = getenv("TMPDIR");
        const std::string savedValue = saved != nullptr ? saved : "";
        if (c.tmpdir != nullptr) setenv("TMPDIR", c.tmpdir, 1);
        // Past the limit a write fails with EFBIG, as on a full disk.
        struct rlimit savedLimit {};
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &savedLimit));
        const sighandler_t savedSignal = signal(SIGXFSZ, SIG_IGN);
        if (c.fileLimit != 0) {
            const struct rlimit limit = {c.fileLimit, savedLimit.rlim_max};
            ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
        }
        PageStore store(c.budget);
        PageRecord record;
        for (const Page& p : pages) {
            record.clear();
            record.link = p.link;
            record.ordinal = p.ordinal;
            record.heading = "Kopf " + p.link;
            record.docTitle = std::string(p.ordinal, 't');  // long enough to leave the string's own buffer
            record.date = "2024-0" + std::to_string(p.ordinal % 9 + 1);
            record.lang = p.ordinal % 2 != 0 ? "de" : "";
            for (std::size_t b = 0; b < p.blocks.size(); ++b) record.addBlock(p.blocks[b], headingViews(p, b));
            for (const sitedex::WordId h : p.words) record.wordCounts.add(h, 1);
            store.add(record);
        }
        setrlimit(RLIMIT_FSIZE, &savedLimit);
        signal(SIGXFSZ, savedSignal);
        if (c.tmpdir != nullptr) {
            if (saved != nullptr) {
                setenv("TMPDIR", savedValue.c_str(), 1);
            } else {
                unsetenv("TMPDIR");
            }
        }
        ASSERT_EQ(30u, store.size());
        // One for all loads, as the bundle's writer keeps it: what it read
        // ahead serves the next pages, whichever part is asked for.
        sitedex::LoadedPage loaded;
        for (const Page& p : pages) {
            const StoredPage* stored = store.find(p.link);
            ASSERT_NE(nullptr, stored) << p.link;
            if (stored->ordinal != p.ordinal) {
                EXPECT_LT(stored->ordinal, p.ordinal) << p.link;  // the earlier page stands for the link
                continue;
            }
            // Each part alone and all at once: the parts lie side by side.
            for (const unsigned parts : std::initializer_list<unsigned>{
                     sitedex::kCounts, sitedex::kMeta, sitedex::kBlocks, sitedex::kHeadings,
                     sitedex::kBlocks | sitedex::kHeadings,
                     sitedex::kCounts | sitedex::kMeta | sitedex::kBlocks | sitedex::kHeadings}) {
                int err = 0;
                ASSERT_TRUE(store.load(*stored, parts, loaded, err)) << err;
                if ((parts & sitedex::kBlocks) != 0) { EXPECT_EQ(expectedBlocks(p), loaded.blocks) << p.link; }
                if ((parts & sitedex::kHeadings) != 0) {
                    EXPECT_EQ(expectedHeadings(p), loadedHeadings(loaded)) << p.link;
                } else {
                    EXPECT_TRUE(loaded.headings.empty()) << p.link;
                }
                if ((parts & sitedex::kMeta) != 0) {
                    EXPECT_EQ("Kopf " + p.link, loaded.meta.heading);
                    EXPECT_EQ(std::string(p.ordinal, 't'), loaded.meta.docTitle);
                    EXPECT_EQ("2024-0" + std::to_string(p.ordinal % 9 + 1), loaded.meta.date);
                    EXPECT_EQ(p.ordinal % 2 != 0 ? "de" : "", loaded.meta.lang);
                }
                if ((parts & sitedex::kCounts) != 0) {
                    std::vector<std::pair<std::uint64_t, std::uint32_t>> got;
                    got.reserve(loaded.counts.size());
                    for (const WordCount& w : loaded.counts) got.emplace_back(w.word, w.count);
                    std::sort(got.begin(), got.end());
                    EXPECT_EQ(expectedCounts(p), got) << p.link;
                }
            }
        }
        // Dropped, the spool gives an error for its pages, never other
        // bytes; pages held in memory still load.
        store.dropSpool();
        for (const Page& p : pages) {
            const StoredPage* stored = store.find(p.link);
            int err = 0;
            if (stored->ordinal == p.ordinal && store.load(*stored, sitedex::kBlocks, loaded, err)) {
                EXPECT_EQ(expectedBlocks(p), loaded.blocks) << p.link;
            }
        }
    }
}

}  // namespace

namespace {

// A page the bundle leaves out keeps its place for its link (the earlier
// page still stands for it, whichever arrives first) and stores nothing.
TEST(PageStore, APageLeftOutStandsForItsLinkAndStoresNothing) {
    for (const bool leftOutFirst : {true, false}) {
        SCOPED_TRACE(leftOutFirst);
        PageStore store(0);  // every stored byte would go to the spool
        PageRecord record;
        const auto add = [&](std::uint64_t ordinal, sitedex::LeftOut leftOut) {
            record.clear();
            record.link = "/wp/a";
            record.ordinal = ordinal;
            record.leftOut = leftOut;
            record.docTitle = "Titel";
            record.addBlock("Text des Beitrags");
            store.add(record);
        };
        if (leftOutFirst) {
            add(2, sitedex::LeftOut::NoIndex);
            add(5, sitedex::LeftOut::None);
        } else {
            add(5, sitedex::LeftOut::None);
            add(2, sitedex::LeftOut::NoIndex);
        }
        const StoredPage* page = store.find("/wp/a");
        ASSERT_NE(nullptr, page);
        EXPECT_EQ(2u, page->ordinal);
        EXPECT_EQ(sitedex::LeftOut::NoIndex, page->leftOut);
        EXPECT_EQ(0u, page->countBytes + page->metaBytes + page->blockBytes);
    }
}

}  // namespace

namespace {

// A hostile page's headings cost the store no more than their bounds, and a
// heading is kept only where its text is: within the block text kept.
TEST(PageStore, HeadingsStayWithinTheirBounds) {
    const std::string shortText = "Kapitel";
    const std::string longText(sitedex::kHeadingTextBytes, 'k');
    const std::string longAnchor(sitedex::kHeadingAnchorBytes, 'a');
    const std::string bigBlock(sitedex::kPageTextBytes + 10, 'b');
    const struct {
        const char* name;
        std::vector<std::string> blocks;
        std::vector<std::vector<sitedex::BlockHeading>> headings;  // by block
        std::size_t kept;
    } cases[] = {
        {"more headings than a page keeps",
         {shortText},
         {std::vector<sitedex::BlockHeading>(sitedex::kPageHeadings + 5, {0, shortText, "k"})},
         sitedex::kPageHeadings},
        {"headings of more bytes than a page keeps, over two blocks",
         {longText, longText},
         {std::vector<sitedex::BlockHeading>(100, {0, longText, longAnchor}),
          std::vector<sitedex::BlockHeading>(100, {0, longText, longAnchor})},
         sitedex::kPageHeadingBytes / (longText.size() + longAnchor.size())},
        {"a heading past the kept text of its block, and a block past the page's text",
         {bigBlock, shortText},
         {{{0, "bb", ""}, {sitedex::kPageTextBytes - 2, "bb", ""}, {sitedex::kPageTextBytes, "bb", ""}},
          {{0, shortText, ""}}},
         2},
        {"a heading beyond its block's end", {shortText}, {{{4, shortText, ""}}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageStore store;
        PageRecord record;
        record.link = "/a";
        for (std::size_t b = 0; b < c.blocks.size(); ++b) record.addBlock(c.blocks[b], c.headings[b]);
        store.add(record);
        sitedex::LoadedPage loaded;
        int err = 0;
        ASSERT_TRUE(store.load(*store.find("/a"), sitedex::kHeadings, loaded, err));
        EXPECT_EQ(c.kept, loaded.headings.size());
        for (const sitedex::PageHeading& h : loaded.headings) {
            // What is kept is what was handed in, in the block named.
            const std::string_view block = c.blocks[h.block];
            EXPECT_EQ(block.substr(h.offset, h.text.size()), h.text);
        }
    }
}

}  // namespace
