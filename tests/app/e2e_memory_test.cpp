// Whole runs short of memory: under an address-space limit, a cgroup's
// memory limit, and with a tree deeper than memory would allow paths to be
// kept per page. Every page is indexed whole or named on its Hinweis line,
// the run is never ended by it, and its status and marker tell the truth.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/e2e_support.h"

namespace {

using e2e::kSanitized;

struct Memory : ::testing::Test {
    e2e::TempDir tmp;
    std::string cwd = tmp / "run";
    std::string out = cwd + "/out";
    e2e::RunOptions options;

    void SetUp() override {
        e2e::makeDirs(out);
        options.cwd = cwd;
        options.argv0 = "sitedex";
        options.timeoutSeconds = 120;
    }

    e2e::RunResult run(const std::vector<std::string>& args = {"-if", "site", "-of", "out"}) const {
        return e2e::runBinary(SITEDEX_BINARY, args, options);
    }

    std::set<std::string> words() const {
        const std::vector<std::string> lines = e2e::splitLines(e2e::readFile(out + "/wordlist.txt").value_or(""));
        return {lines.begin(), lines.end()};
    }
};

bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A page whose first word is "anfang<tag>" and whose last is "ende<tag>",
// with `middle` between them.
std::string page(const std::string& tag, const std::string& middle) {
    return "<div class=entry-content>anfang" + tag + " " + middle + " ende" + tag + "</div>";
}

// Each page of `tags` (site/<tag>.html) is in the index whole (its first
// and its last word) or named on its Hinweis line and not in it at all;
// returns how many were named.
int expectWholeOrNamed(const std::vector<std::string>& tags, const std::set<std::string>& words,
                       const std::string& out) {
    int named = 0;
    for (const std::string& tag : tags) {
        const bool first = words.contains("anfang" + tag), last = words.contains("ende" + tag);
        const bool line =
            hasLine(out, "Hinweis: site/" + tag + ".html nicht indexiert: Seite zu groß für den Speicher");
        EXPECT_EQ(first, last) << tag << ": indexed in part";
        EXPECT_NE(first, line) << tag << (line ? ": indexed and named" : ": neither indexed nor named");
        named += line ? 1 : 0;
    }
    return named;
}

// Memory runs out at each stage of a page: its read (a hole of 8 GiB), its
// tokenizing (a block of 20 MiB of one word), its words in the index
// (600,000 distinct ones), the bundle's store, and the start of many
// workers beside many small pages. Cases that share a shape: one table.
TEST_F(Memory, PagesOutOfMemoryAreWholeOrNamed) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limits allow";
    struct Case {
        const char* name;
        rlim_t megabytes;
        const char* workers;
        bool bundle;
        int smallPages;
        std::vector<std::pair<std::string, std::string>> pages;  // tag, middle
        bool hole;                                               // and site/loch.html, 8 GiB of holes
    };
    std::string repeated;
    for (int i = 0; i < (20 << 20) / 6; ++i) repeated += "immer ";
    std::string distinct;
    for (int i = 0; i < 600000; ++i) distinct.append("w").append(std::to_string(1000000 + i)).append(" ");
    const Case cases[] = {
        {"read", 256, "4", false, 20, {}, true},
        {"tokenize", 512, "4", false, 20, {{"wiederholt", repeated}}, false},
        {"index", 400, "4", false, 20, {{"verschieden", distinct}}, false},
        {"bundle store", 400, "4", true, 20, {{"verschieden", distinct}, {"wiederholt", repeated}}, false},
        {"many workers", 160, "16", false, 1000, {}, false},
        {"many workers, bundle", 160, "16", true, 1000, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cwd + "/site");
        std::filesystem::remove_all(out);
        e2e::makeDirs(out);
        std::vector<std::string> tags;
        for (int i = 0; i < c.smallPages; ++i) {
            tags.push_back("klein" + std::to_string(i));
            e2e::writeFile(cwd + "/site/" + tags.back() + ".html", page(tags.back(), "garten und haus"));
        }
        for (const auto& [tag, middle] : c.pages) {
            tags.push_back(tag);
            e2e::writeFile(cwd + "/site/" + tag + ".html", page(tag, middle));
        }
        if (c.hole) {
            tags.push_back("loch");
            const int fd = ::open((cwd + "/site/loch.html").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(0, ::ftruncate(fd, off_t{8} << 30));
            ::close(fd);
        }
        options.maxAddressSpace = c.megabytes << 20;
        options.environment = {std::string("SITEDEX_WORKERS=") + c.workers};
        std::vector<std::string> args = {"-if", "site", "-of", "out"};
        if (c.bundle) args.push_back("-bundle");
        const e2e::RunResult r = run(args);
        ASSERT_EQ(0, r.status) << r.signal << "\n" << r.out.substr(0, 2000) << r.err;
        EXPECT_TRUE(e2e::exists(out + "/rsync_schalter.txt"));
        const int named = expectWholeOrNamed(tags, words(), r.out);
        // Small pages always fit: only the large ones may be passed over.
        EXPECT_LE(named, static_cast<int>(c.pages.size()) + (c.hole ? 1 : 0)) << r.out.substr(0, 2000);
        if (c.hole) {
            EXPECT_TRUE(hasLine(r.out, "Hinweis: site/loch.html nicht indexiert: Seite zu groß für den Speicher"));
        }
    }
}

// 1,000 pages 2,000 folders deep, each path 400 KB: queued with their
// paths they took more memory than the limit allows. They hold no content
// block (a link of 400 KB for each would fill the index as much); one page
// near the root does. No page is passed over, and the output is complete.
TEST_F(Memory, DeepTreeUnderAMemoryLimit) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
    e2e::writeFile(cwd + "/site/oben.html", page("oben", "garten"));
    int at = ::open((cwd + "/site").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string name(199, 'd');
    for (int level = 0; at >= 0 && level < 2000; ++level) {
        ::mkdirat(at, name.c_str(), 0755);
        const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    ASSERT_GE(at, 0);
    for (int i = 0; i < 1000; ++i) {
        const std::string text = "<p>tief</p>";
        const int fd =
            ::openat(at, ("seite" + std::to_string(i) + ".html").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(fd, text.data(), text.size()));
        ::close(fd);
    }
    ::close(at);
    options.maxAddressSpace = rlim_t{256} << 20;
    options.environment = {"SITEDEX_WORKERS=4"};
    const e2e::RunResult r = run();
    // rm walks a tree deeper than PATH_MAX; the temporary folder's own removal does not.
    EXPECT_EQ(0, e2e::runBinary("/bin/rm", {"-rf", cwd + "/site"}).status);
    ASSERT_EQ(0, r.status) << r.signal << r.err << r.out.substr(0, 300);
    EXPECT_TRUE(e2e::exists(out + "/rsync_schalter.txt"));
    EXPECT_EQ(std::string::npos, r.out.find("Hinweis: site/d"));
    EXPECT_EQ((std::set<std::string>{"anfangoben", "endeoben", "garten"}), words());
}

// A child cgroup with a memory limit, made where the machine lets the test
// (cgroup v2, or v1's memory controller); the run goes into it through a
// shell. A page far beyond the limit (a 3 GB hole, 40 MB of short words)
// is named, not the end of the run.
TEST_F(Memory, CgroupLimitedRunPassesOverTheBigPages) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not fit the limit";
    std::vector<std::string> tags;
    for (int i = 0; i < 50; ++i) {
        tags.push_back("klein" + std::to_string(i));
        e2e::writeFile(cwd + "/site/" + tags.back() + ".html", page(tags.back(), "garten"));
    }
    std::string words;
    for (int i = 0; i < (40 << 20) / 12; ++i) words += "ab cd ef gh ";
    tags.push_back("woerter");
    e2e::writeFile(cwd + "/site/woerter.html", page("woerter", words));
    {
        const int fd = ::open((cwd + "/site/loch.html").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::ftruncate(fd, off_t{3} << 30));
        ::close(fd);
    }
    std::string dir, limitFile;
    for (const auto& [parent, file] : {std::pair<std::string, std::string>{"/sys/fs/cgroup", "memory.max"},
                                       {"/sys/fs/cgroup/memory", "memory.limit_in_bytes"}}) {
        const std::string child = parent + "/sitedex-test-" + std::to_string(::getpid());
        if (::mkdir(child.c_str(), 0755) != 0) continue;
        if (e2e::exists(std::string(child).append("/").append(file))) {
            dir = child;
            limitFile = file;
            break;
        }
        ::rmdir(child.c_str());
    }
    if (dir.empty())
        GTEST_SKIP() << "no cgroup with a memory controller can be made here (not root, or no writable /sys/fs/cgroup)";
    {
        std::ofstream limit(dir + "/" + limitFile);
        limit << (std::uint64_t{192} << 20);
    }
    const e2e::RunResult r = e2e::runBinary("/bin/sh",
                                            {"-c", "echo $$ > '" + dir + "/cgroup.procs' && exec \"$0\" \"$@\"",
                                             SITEDEX_BINARY, "-if", "site", "-of", "out"},
                                            options);
    ::rmdir(dir.c_str());
    ASSERT_EQ(0, r.status) << "signal " << r.signal << "\n" << r.err;
    EXPECT_TRUE(e2e::exists(out + "/rsync_schalter.txt"));
    EXPECT_TRUE(hasLine(r.out, "Hinweis: site/loch.html nicht indexiert: Seite zu groß für den Speicher"));
    EXPECT_TRUE(hasLine(r.out, "Hinweis: site/woerter.html nicht indexiert: Seite zu groß für den Speicher"));
    EXPECT_EQ(1, expectWholeOrNamed(tags, this->words(), r.out));
}

}  // namespace
