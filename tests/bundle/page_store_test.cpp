// The page store gives back what it was given, whether the bytes waited in
// memory, in the spool file, or in memory because no spool could be made.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
};

std::vector<Page> samplePages() {
    std::vector<Page> pages;
    for (std::uint64_t i = 0; i < 40; ++i) {
        Page p{"/p/" + std::to_string(i % 30) + ".html", 100 - i, {}, {}};  // links 0..9 twice, the later page first
        for (std::uint64_t b = 0; b < i % 4; ++b) p.blocks.push_back(std::string(200 * b + i, char('a' + b)));
        // One page larger than the spool's chunk, which goes to the file
        // by itself.
        if (i == 17) p.blocks.push_back(std::string(PageStore::kSpoolChunk + 100, 'x'));
        // Ids of one to four varint bytes.
        for (std::uint64_t w = 0; w < 3 * i; ++w)
            p.words.push_back(static_cast<sitedex::WordId>(w % (i + 1) * 90001 * (i % 3 + 1) + i));
        pages.push_back(p);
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
            for (const std::string& b : p.blocks) record.addBlock(b);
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
            for (const unsigned parts :
                 std::initializer_list<unsigned>{sitedex::kCounts, sitedex::kMeta, sitedex::kBlocks,
                                                 sitedex::kCounts | sitedex::kMeta | sitedex::kBlocks}) {
                int err = 0;
                ASSERT_TRUE(store.load(*stored, parts, loaded, err)) << err;
                if ((parts & sitedex::kBlocks) != 0) { EXPECT_EQ(expectedBlocks(p), loaded.blocks) << p.link; }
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
