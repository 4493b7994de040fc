// A page goes into the word index whole or not at all: memory that runs out
// at any allocation while its words are recorded, or a failure of the work
// done under the index's lock after them (the bundle's store), leaves the
// index as it was, and usable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "index/index.h"
#include "support/failing_new.h"

namespace {

using testsupport::allocationsLeft;

using Snapshot = std::map<std::string, std::vector<std::string>>;

// Every word with its links, and the links the index knows.
struct State {
    Snapshot words;
    std::vector<std::string> links;
    friend bool operator==(const State&, const State&) = default;
};

State stateOf(const sitedex::WordIndex& index) {
    State s;
    for (sitedex::WordId id = 0; id < index.wordCount(); ++id) {
        auto& links = s.words[std::string(index.wordText(id))];
        for (sitedex::LinkId link : index.wordLinks(id)) links.emplace_back(index.linkText(link));
    }
    for (sitedex::LinkId id = 0; id < index.linkCount(); ++id) s.links.emplace_back(index.linkText(id));
    return s;
}

void addPage(sitedex::WordIndex& index, sitedex::PageState& page, const std::string& link, std::uint64_t ordinal,
             const std::vector<std::string>& blocks) {
    page.bind(link, ordinal);
    for (const std::string& block : blocks) sitedex::addBlockWords(block, sitedex::StopList{}, page);
    sitedex::indexPageWords(page, index);
}

// Words "w10000" ... of `count`, from `from` on, one block.
std::string manyWords(int from, int count) {
    std::string text;
    for (int i = from; i < from + count; ++i) text.append(1, 'w').append(std::to_string(10000 + i)).append(1, ' ');
    return text;
}

TEST(WordIndexRollback, APageFailingAtAnyAllocationLeavesTheIndexAsItWas) {
    struct Case {
        const char* name;
        std::string link;  // of the second page; "/a" is the first page's too
        std::vector<std::string> blocks;
    };
    // Enough new words to grow the word table and to need a second slab of
    // link blocks; words the first page holds too, in two blocks.
    const std::vector<Case> cases = {
        {"new link", "/b", {"alpha gemeinsam " + manyWords(0, 500), "beta " + manyWords(500, 700) + " alpha"}},
        {"shared link", "/a", {"alpha neu " + manyWords(0, 700), "gamma"}},
        {"existing words only", "/c", {"alpha beta", "gamma gemeinsam"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto firstPages = [](sitedex::WordIndex& index) {
            sitedex::PageState page;
            addPage(index, page, "/a", 0, {"alpha beta gamma gemeinsam " + manyWords(200, 100)});
            addPage(index, page, "/z", 5, {"gemeinsam zeta " + manyWords(2000, 100)});
        };
        State whole;
        {
            sitedex::WordIndex index;
            firstPages(index);
            sitedex::PageState page;
            addPage(index, page, c.link, 3, c.blocks);
            whole = stateOf(index);
        }
        bool done = false;
        for (long failAt = 0; !done && failAt < 10000; ++failAt) {
            sitedex::WordIndex index;
            firstPages(index);
            const State before = stateOf(index);
            sitedex::PageState page;
            page.bind(c.link, 3);
            for (const std::string& block : c.blocks) sitedex::addBlockWords(block, sitedex::StopList{}, page);
            allocationsLeft = failAt;
            try {
                sitedex::indexPageWords(page, index);
                done = true;
            } catch (const std::bad_alloc&) {}
            allocationsLeft = -1;
            if (done) {
                EXPECT_EQ(whole, stateOf(index));
                break;
            }
            ASSERT_EQ(before, stateOf(index)) << "failing at allocation " << failAt;
            // The index still takes the page, and then holds it once.
            addPage(index, page, c.link, 3, c.blocks);
            ASSERT_EQ(whole, stateOf(index)) << "after failing at allocation " << failAt;
        }
        EXPECT_TRUE(done);
    }
}

// The work under the lock (the bundle's store of the page) failing after
// every word is recorded takes the page out again.
TEST(WordIndexRollback, FailureUnderTheLockTakesThePageBack) {
    sitedex::WordIndex index;
    sitedex::PageState page;
    addPage(index, page, "/a", 0, {"alpha beta"});
    const State before = stateOf(index);
    page.bind("/b", 1);
    sitedex::addBlockWords("alpha " + manyWords(0, 5000), sitedex::StopList{}, page);
    sitedex::PageCounts counts;
    page.counts = &counts;
    EXPECT_THROW(sitedex::indexPageWords(page, index, [] { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_EQ(before, stateOf(index));
    EXPECT_TRUE(index.findWord("w10000").empty());
    EXPECT_TRUE(page.words.empty());
}

}  // namespace
