// Order and paths of the source walk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scan/scan.h"
#include "support/files.h"

namespace sitedex {
namespace {

std::vector<std::string> walk(const std::string& root) {
    std::vector<std::string> seen;
    walkSourceTree(root, [&](const std::string& path, std::string_view, bool isDirectory) {
        seen.push_back(path + (isDirectory ? " [dir]" : ""));
    });
    return seen;
}

struct WalkTree : ::testing::Test {
    testsupport::TempDir tmp;
    std::string root;

    void SetUp() override {
        root = tmp / "site";
        testsupport::writeFile(root + "/B.html", "");
        testsupport::writeFile(root + "/a.html", "");
        testsupport::writeFile(root + "/a/z.html", "");
        testsupport::writeFile(root + "/a/sub/y.html", "");
        testsupport::writeFile(root + "/.hidden.html", "");
        testsupport::writeFile(root + "/c.txt", "");
        testsupport::writeFile(root + "/old.html/in.html", "");
        ASSERT_EQ(0, ::symlink("a", (root + "/link.html").c_str()));
    }

    // The listing below the root, with `base` standing for the root's path.
    static std::vector<std::string> expectedBelow(const std::string& base) {
        return {
            base + "/.hidden.html", base + "/B.html",         base + "/a [dir]",          base + "/a/sub [dir]",
            base + "/a/sub/y.html", base + "/a/z.html",       base + "/a.html",           base + "/c.txt",
            base + "/link.html",    base + "/old.html [dir]", base + "/old.html/in.html",
        };
    }
};

TEST_F(WalkTree, DepthFirstPreOrderSortedByBytesWithoutFollowingLinks) {
    std::vector<std::string> want = {root + "/ [dir]"};
    for (auto& p : expectedBelow(root)) want.push_back(p);
    EXPECT_EQ(want, walk(root + "/"));
}

TEST_F(WalkTree, EntriesBelowTheRootAreCleaned) {
    std::vector<std::string> want = {root + "/a/..// [dir]"};
    for (auto& p : expectedBelow(root)) want.push_back(p);
    EXPECT_EQ(want, walk(root + "/a/..//"));
}

TEST_F(WalkTree, RootThatIsALinkIsWalkedUnderItsOwnPath) {
    std::string link = tmp / "rootlink";
    ASSERT_EQ(0, ::symlink(root.c_str(), link.c_str()));
    std::vector<std::string> want = {link + "/ [dir]"};
    for (auto& p : expectedBelow(link)) want.push_back(p);
    EXPECT_EQ(want, walk(link + "/"));
}

TEST_F(WalkTree, MissingRootOrFileRootVisitsNothing) {
    EXPECT_TRUE(walk(tmp / "missing/").empty());
    EXPECT_TRUE(walk(root + "/c.txt/").empty());
}

TEST_F(WalkTree, UnreadableDirectoryIsPassedOver) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    ASSERT_EQ(0, ::chmod((root + "/a").c_str(), 0));
    std::vector<std::string> got = walk(root + "/");
    ::chmod((root + "/a").c_str(), 0755);
    std::vector<std::string> want = {root + "/ [dir]"};
    for (auto& p : expectedBelow(root))
        if (p.find("/a/") == std::string::npos) want.push_back(p);
    EXPECT_EQ(want, got);
}

}  // namespace
}  // namespace sitedex
