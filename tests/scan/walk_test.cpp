// Order and paths of the source walk, and where it must not go.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scan/listed_tree.h"
#include "scan/scan_internal.h"
#include "support/files.h"

namespace sitedex {
namespace {

using Lines = std::vector<std::string>;

Lines walk(const std::string& root, const WalkHooks* hooks = nullptr) {
    Lines seen;
    scantest::walkSourceTree(
        root, [&](const WalkEntry& e) { seen.push_back(e.path + (e.kind == EntryKind::Directory ? " [dir]" : "")); },
        hooks);
    return seen;
}

// Runs `fn` in a child process after `prepare` (a change of user or of
// limits that the test process must keep clear of) and returns its lines;
// a child that fails to prepare or to report returns one line saying so.
Lines inChild(const std::function<bool()>& prepare, const std::function<Lines()>& fn) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {"no pipe"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (!prepare()) ::_exit(125);
        std::string out;
        for (const std::string& line : fn()) out += line + "\n";
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(pipeFds[1], out.data() + done, out.size() - done);
            if (n <= 0) ::_exit(126);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
        if (n < 0 && errno != EINTR) break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed: " + std::to_string(status)};
    return testsupport::splitLines(out);
}

// Root is not bound by permissions: the child becomes nobody.
bool dropToNobody() {
    constexpr uid_t kNobody = 65534;
    return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
}

// One descriptor left to open: too few to open anything relative to a
// folder held open.
bool leaveOneDescriptor() {
    const int lowestFree = ::dup(0);
    if (lowestFree < 0) return false;
    ::close(lowestFree);
    const struct rlimit limit = {static_cast<rlim_t>(lowestFree) + 1, static_cast<rlim_t>(lowestFree) + 1};
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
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
    // Every user may reach the tree; only "a" is closed.
    ASSERT_EQ(0, ::chmod(tmp.path.c_str(), 0755));
    ASSERT_EQ(0, ::chmod((root + "/a").c_str(), 0));
    const Lines got = inChild(dropToNobody, [&] { return walk(root + "/"); });
    ::chmod((root + "/a").c_str(), 0755);
    std::vector<std::string> want = {root + "/ [dir]"};
    for (auto& p : expectedBelow(root))
        if (p.find("/a/") == std::string::npos) want.push_back(p);
    EXPECT_EQ(want, got);
}

// A folder swapped for a link to a folder outside the tree, at some moment
// of the walk or after it, while descriptors are plenty and while only one
// is left (then folders and pages are opened by their paths). The outside
// folder has the same names; nothing of it may be visited or read. Pages
// that are links are read only when they lead into the tree.
TEST(WalkSafety, FolderSwappedForALinkIsNeitherEnteredNorRead) {
    struct Case {
        const char* name;
        std::string swapAt;  // the folder whose entering swaps; "after": once the walk is done; "": never
        bool oneDescriptor;
        Lines visited;
        Lines reads;  // each listed page: what reading it gave ("-": passed over)
    };
    const Lines aNotEntered = {"site [dir]", "site/a [dir]", "site/c.html", "site/in.html", "site/out.html"};
    const Lines bNotEntered = {"site [dir]",  "site/a [dir]", "site/a/b [dir]", "site/a/y.html",
                               "site/c.html", "site/in.html", "site/out.html"};
    const Lines fullWalk = {"site [dir]",    "site/a [dir]", "site/a/b [dir]", "site/a/b/x.html",
                            "site/a/y.html", "site/c.html",  "site/in.html",   "site/out.html"};
    const Lines inside = {"site/c.html: c", "site/in.html: c", "site/out.html: -"};
    const auto join = [](Lines a, const Lines& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Lines aRead = join({"site/a/b/x.html: inner", "site/a/y.html: why"}, inside);
    const Lines aGone = join({"site/a/b/x.html: -", "site/a/y.html: -"}, inside);
    const std::vector<Case> cases = {
        {"no swap", "", false, fullWalk, aRead},
        {"no swap, one descriptor", "", true, fullWalk, aRead},
        {"before the walk enters it", "site/a", false, aNotEntered, inside},
        {"before the walk enters it, one descriptor", "site/a", true, aNotEntered, inside},
        // The walk holds "a" open and goes on in it, wherever it now is.
        {"while the walk is in it", "site/a/b", false, fullWalk, aGone},
        // "a/b" is opened by its path, which now leads outside.
        {"while the walk is in it, one descriptor", "site/a/b", true, bNotEntered, join({"site/a/y.html: -"}, inside)},
        {"after the walk", "after", false, fullWalk, aGone},
        {"after the walk, one descriptor", "after", true, fullWalk, aGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir tmp;
        const std::string site = tmp / "site";
        testsupport::writeFile(site + "/a/b/x.html", "inner");
        testsupport::writeFile(site + "/a/y.html", "why");
        testsupport::writeFile(site + "/c.html", "c");
        testsupport::writeFile(tmp / "outside/b/x.html", "OUTSIDE");
        testsupport::writeFile(tmp / "outside/y.html", "OUTSIDE");
        ASSERT_EQ(0, ::symlink("c.html", (site + "/in.html").c_str()));
        ASSERT_EQ(0, ::symlink("../outside/y.html", (site + "/out.html").c_str()));
        const auto swap = [&] {
            return ::rename((site + "/a").c_str(), (tmp / "moved").c_str()) == 0 &&
                   ::symlink((tmp / "outside").c_str(), (site + "/a").c_str()) == 0;
        };
        const auto relative = [&](const std::string& path) { return path.substr(tmp.path.size() + 1); };
        WalkHooks hooks;
        hooks.beforeEnteringFolder = [&](const std::string& path) {
            if (relative(path) == c.swapAt && !swap()) ADD_FAILURE() << "swap";
        };
        const auto walkAndRead = [&] {
            Lines seen;
            DescriptorGate gate;
            SourceRoot root;
            GatedFd fd;
            if (openSourceRoot(site, gate, root, fd) != 0) return Lines{"no root"};
            Lines paths;
            std::vector<PageEntry> pages;
            walkTree(
                root, std::move(fd),
                [&](const WalkEntry& e) {
                    seen.push_back(relative(e.path) + (e.kind == EntryKind::Directory ? " [dir]" : ""));
                    if (e.kind == EntryKind::Directory) return;
                    paths.push_back(e.path);
                    pages.push_back({e.folder, std::string(e.name), e.kind, e.ino});
                },
                &hooks);
            if (c.swapAt == "after" && !swap()) seen.push_back("swap failed");
            FolderChain folders(root);
            for (std::size_t i = 0; i < pages.size(); ++i) {
                io::ReadBuffer buffer;
                const bool read = readPageFile(pages[i], paths[i], folders, buffer);
                seen.push_back(relative(paths[i]) + ": " + (read ? std::string(buffer.view()) : "-"));
            }
            return seen;
        };
        const Lines got = c.oneDescriptor ? inChild(leaveOneDescriptor, walkAndRead) : walkAndRead();
        EXPECT_EQ(join(c.visited, c.reads), got);
    }
}

// A page put in another's place between the listing and the open (here by
// the walk's visitor, the moment a worker would get the page): a pipe, a
// device, a link to either inside the tree or a link leading outside. None
// is read, and none is ever opened (inotify sees every open for reading),
// with descriptors plenty and with only one left, for a page listed as a
// regular file and for one listed as a link.
TEST(WalkSafety, PageSwappedBetweenListingAndOpenIsNeverOpened) {
    const bool root = ::geteuid() == 0;  // only root makes device nodes
    struct Swap {
        const char* name;
        std::function<bool(const std::string& tmp, const std::string& page)> put;
        bool device;
    };
    const auto replaceBy = [](const std::string& target) {
        return [target](const std::string&, const std::string& page) {
            return ::unlink(page.c_str()) == 0 && ::symlink(target.c_str(), page.c_str()) == 0;
        };
    };
    const auto moveIn = [](const std::string& spare) {
        return [spare](const std::string& tmp, const std::string& page) {
            return ::rename((tmp + "/" + spare).c_str(), page.c_str()) == 0;
        };
    };
    const std::vector<Swap> swaps = {
        {"a pipe", moveIn("spare.fifo"), false},
        {"a device", moveIn("spare.dev"), true},
        {"a link to a pipe in the tree", replaceBy("inner.fifo"), false},
        {"a link to a device in the tree", replaceBy("inner.dev"), true},
        {"a link leading outside", replaceBy("../outside.html"), false},
    };
    for (const Swap& swap : swaps) {
        if (swap.device && !root) continue;
        for (const bool listedAsLink : {false, true}) {
            for (const bool oneDescriptor : {false, true}) {
                SCOPED_TRACE(std::string(swap.name) + (listedAsLink ? ", listed as a link" : ", listed as a file") +
                             (oneDescriptor ? ", one descriptor" : ""));
                testsupport::TempDir tmp;
                const std::string site = tmp / "site";
                testsupport::writeFile(site + "/c.html", "c");
                testsupport::writeFile(tmp / "outside.html", "OUTSIDE");
                if (listedAsLink) {
                    ASSERT_EQ(0, ::symlink("c.html", (site + "/p.html").c_str()));
                } else {
                    testsupport::writeFile(site + "/p.html", "page");
                }
                std::vector<std::string> watched = {tmp / "outside.html", tmp / "spare.fifo", site + "/inner.fifo"};
                ASSERT_EQ(0, ::mkfifo((tmp / "spare.fifo").c_str(), 0644));
                ASSERT_EQ(0, ::mkfifo((site + "/inner.fifo").c_str(), 0644));
                if (root) {
                    for (const std::string& dev : {tmp / "spare.dev", site + "/inner.dev"}) {
                        ASSERT_EQ(0, ::mknod(dev.c_str(), S_IFCHR | 0666, ::makedev(1, 3)));
                        watched.push_back(dev);
                    }
                }
                const io::FileDescriptor events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
                ASSERT_TRUE(events.isOpen());
                for (const std::string& path : watched)
                    ASSERT_GE(::inotify_add_watch(events.get(), path.c_str(), IN_OPEN), 0) << path;

                const auto walkSwapAndRead = [&] {
                    DescriptorGate gate;
                    SourceRoot source;
                    GatedFd fd;
                    if (openSourceRoot(site, gate, source, fd) != 0) return Lines{"no root"};
                    Lines seen;
                    std::optional<PageEntry> listed;
                    std::string path;
                    walkTree(source, std::move(fd), [&](const WalkEntry& e) {
                        if (e.name != "p.html") return;
                        listed = PageEntry{e.folder, std::string(e.name), e.kind, e.ino};
                        path = e.path;
                        if (!swap.put(tmp.path, e.path)) seen.push_back("swap failed");
                    });
                    if (!listed) return Lines{"p.html not listed"};
                    FolderChain folders(source);
                    io::ReadBuffer buffer;
                    const bool read = readPageFile(*listed, path, folders, buffer);
                    seen.push_back(read ? "read: " + std::string(buffer.view()) : "passed over");
                    return seen;
                };
                const Lines got = oneDescriptor ? inChild(leaveOneDescriptor, walkSwapAndRead) : walkSwapAndRead();
                EXPECT_EQ(Lines{"passed over"}, got);
                char buffer[4096];
                EXPECT_EQ(-1, ::read(events.get(), buffer, sizeof buffer)) << "a swapped-in file was opened";
            }
        }
    }
}

}  // namespace
}  // namespace sitedex
