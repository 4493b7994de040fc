// The walk short of memory: an allocation of the walk's own thread that
// fails at any point ends the walk early, which indexSite reports, throws
// (outside the walk, with no worker left running), or leaves the index
// whole; it never ends the process. The page workers
// allocate on threads of their own and are not failed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <set>
#include <string>

#include "index/index.h"
#include "scan/scan.h"
#include "support/failing_new.h"
#include "support/files.h"

namespace {

using testsupport::allocationsLeft;

std::set<std::string> wordsOf(const sitedex::WordIndex& index) {
    std::set<std::string> words;
    for (sitedex::WordId id = 0; id < index.wordCount(); ++id) words.emplace(index.wordText(id));
    return words;
}

TEST(WalkMemory, AWalkOutOfMemoryIsReportedNeverFatal) {
    testsupport::TempDir tmp;
    std::set<std::string> all;
    for (int f = 0; f < 4; ++f) {
        for (int p = 0; p < 5; ++p) {
            const std::string word = "wort" + std::to_string(f) + "x" + std::to_string(p);
            all.insert(word);
            testsupport::writeFile(tmp / ("site/f" + std::to_string(f) + "/unter/p" + std::to_string(p) + ".html"),
                                   "<div class=entry-content>" + word + "</div>");
        }
    }
    const sitedex::StopList stop;
    int failed = 0;
    bool whole = false;
    for (long failAt = 0; !whole && failAt < 100000; ++failAt) {
        sitedex::WordIndex index;
        bool walked = false;
        allocationsLeft = failAt;
        try {
            walked = sitedex::indexSite(tmp / "site/", "/", stop, index) == sitedex::WalkResult::Whole;
        } catch (const std::bad_alloc&) {
            // Before the walk began (the run's setup) or after the workers
            // were done (the lists' order): the run's last line says so.
            allocationsLeft = -1;
            continue;
        }
        allocationsLeft = -1;
        const std::set<std::string> got = wordsOf(index);
        if (walked) {
            whole = true;
            EXPECT_EQ(all, got);
        } else {
            ++failed;
            EXPECT_TRUE(std::includes(all.begin(), all.end(), got.begin(), got.end()));
        }
    }
    EXPECT_TRUE(whole);
    EXPECT_GT(failed, 10);
}

}  // namespace
