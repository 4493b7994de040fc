// The target folder as a cron job meets it: another user's files planted
// under the output names, a second run writing into the same folder, a run
// killed halfway, closed standard descriptors, too little memory. What must
// hold: nothing outside the folder is written or created, a reader of the
// folder sees old or new files, each whole, and the marker stands only
// beside output that belongs together.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/e2e_support.h"
#include "support/acl.h"

namespace {

using e2e::kNobody;
using e2e::kOldMarker;
using e2e::kSanitized;
const std::vector<std::string> kOutputNames = {"index.json", "sitemap.xml", "wordlist.txt", "rsync_schalter.txt"};

bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t p = 0; (p = text.find(piece, p)) != std::string::npos; p += piece.size()) ++n;
    return n;
}

// The keys of index.json as the writer lays them out (words that need no
// escape), in file order.
std::vector<std::string> keysOf(const std::string& json) {
    std::vector<std::string> keys;
    for (const std::string& line : e2e::splitLines(json)) {
        if (line.starts_with("  \"") && line.ends_with("\": ["))
            keys.push_back(line.substr(3, line.size() - 3 - std::string("\": [").size()));
    }
    return keys;
}

struct Target : ::testing::Test {
    e2e::TempDir tmp;
    std::string cwd = tmp / "run";
    std::string out = cwd + "/out";
    std::string elsewhere = tmp / "elsewhere";  // outside the target: must stay as it is
    std::string binary = tmp / "sitedex";
    e2e::RunOptions options;

    void SetUp() override {
        e2e::makeDirs(out);
        e2e::makeDirs(elsewhere);
        // Open to every user, for the cases that run as nobody.
        for (const std::string& dir : {tmp.path, cwd, out}) ::chmod(dir.c_str(), 0777);
        options.cwd = cwd;
        options.argv0 = "sitedex";
        options.timeoutSeconds = 60;
        e2e::writeFile(cwd + "/stop-words.txt", "und\n");
        // A copy of the binary that every user may run, wherever the build is.
        std::filesystem::copy_file(SITEDEX_BINARY, binary);
        ::chmod(binary.c_str(), 0755);
    }

    // `pages` pages below `site`, each with its own word and two shared
    // ones, the shared ones beginning with `tag`.
    void writeSite(int pages, const std::string& site = "site", const std::string& tag = "") const {
        for (int i = 0; i < pages; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/%02d/seite-%04d/index.html", i % 7, i);
            std::string page = "<div class=entry-content>";
            page += tag + "Gemeinsam und Wort" + std::to_string(i);
            page += " " + tag + "Garten</div>";
            e2e::writeFile(cwd + "/" + site + name, page);
        }
    }

    // The words writeSite puts in the index, sorted.
    static std::vector<std::string> wordsOf(int pages, const std::string& tag = "") {
        std::set<std::string> words = {tag + "gemeinsam", tag + "garten"};
        for (int i = 0; i < pages; ++i) words.insert("wort" + std::to_string(i));
        return {words.begin(), words.end()};
    }

    e2e::RunResult run(const std::vector<std::string>& args = {"-if", "site", "-of", "out"}) {
        if (options.runAsUser != 0 && ::geteuid() != 0) options.runAsUser = 0;  // permissions bind already
        return e2e::runBinary(binary, args, options);
    }

    // The file's text; never opens a FIFO, which would block the test.
    std::string file(const std::string& name) const {
        struct stat st {};
        if (::stat((out + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "<no regular file>";
        return e2e::readFile(out + "/" + name).value_or("<unreadable>");
    }
    bool markerExists() const { return e2e::exists(out + "/rsync_schalter.txt"); }

    static std::set<std::string> entries(const std::string& dir) {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }

    // The output belongs together: the word list is index.json's keys, and
    // the marker stands beside them.
    void expectConsistentOutput(const std::vector<std::string>& words) const {
        EXPECT_EQ(words, keysOf(file("index.json")));
        EXPECT_TRUE(file("index.json").ends_with("  ]\n}"));
        EXPECT_EQ(words, e2e::splitLines(file("wordlist.txt")));
        EXPECT_TRUE(file("sitemap.xml").ends_with("</urlset>"));
        EXPECT_EQ(20u, file("rsync_schalter.txt").size());
    }
};

// Links and FIFOs planted under every output name (as the web user who owns
// the source could) are replaced by the run's files. What a link points at
// is neither written nor created, and a FIFO does not stop the run.
TEST_F(Target, PlantedNamesAreReplacedNotFollowed) {
    struct Case {
        const char* name;
        std::function<void(Target&, const std::string& name)> plant;
    };
    const std::vector<Case> cases = {
        {"links to files elsewhere",
         [](Target& t, const std::string& name) {
             const std::string victim = t.elsewhere + "/" + name;
             e2e::writeFile(victim, "geheim");
             ::chmod(victim.c_str(), 0600);
             ::symlink(victim.c_str(), (t.out + "/" + name).c_str());
         }},
        {"dangling links",
         [](Target& t, const std::string& name) {
             ::symlink((t.elsewhere + "/new-" + name).c_str(), (t.out + "/" + name).c_str());
         }},
        {"FIFOs", [](Target& t, const std::string& name) { ::mkfifo((t.out + "/" + name).c_str(), 0666); }},
    };
    writeSite(20);
    options.timeoutSeconds = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(out);
        std::filesystem::remove_all(elsewhere);
        e2e::makeDirs(out);
        e2e::makeDirs(elsewhere);
        for (const std::string& name : kOutputNames) c.plant(*this, name);
        const std::set<std::string> before = entries(elsewhere);

        const e2e::RunResult r = run();
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(0, r.status) << r.out;
        for (const std::string& name : kOutputNames) {
            struct stat st {};
            EXPECT_TRUE(::lstat((out + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) << name;
        }
        expectConsistentOutput(wordsOf(20));
        EXPECT_EQ(before, entries(elsewhere));
        for (const std::string& name : before) EXPECT_EQ("geheim", e2e::readFile(elsewhere + "/" + name)) << name;
    }
}

// Two runs into one folder while a third party (here the test) holds its
// lock: both say that they wait and touch nothing; once it is free they
// write in turn, and the folder holds the complete output of one of them.
TEST_F(Target, OverlappingRunsWriteInTurn) {
    writeSite(30, "site-a", "alpha");
    writeSite(40, "site-b", "beta");
    for (const std::string& name : kOutputNames) e2e::writeFile(out + "/" + name, kOldMarker);

    e2e::FolderLock held(out);
    ASSERT_TRUE(held.locked());
    std::mutex m;
    std::condition_variable changed;
    int waiting = 0, finished = 0;
    const std::string waitLine = "Warte auf out/: ein anderer Lauf schreibt dorthin\n";
    e2e::RunResult results[2];
    std::vector<std::thread> runs;
    runs.reserve(2);
    for (int i = 0; i < 2; ++i) {
        runs.emplace_back([&, i] {
            e2e::RunOptions o = options;
            bool seen = false;
            o.onOutput = [&](const std::string& text) {
                if (seen || text.find(waitLine) == std::string::npos) return;
                seen = true;
                std::lock_guard lock(m);
                ++waiting;
                changed.notify_all();
            };
            const e2e::RunResult r = e2e::runBinary(binary, {"-if", i == 0 ? "site-a" : "site-b", "-of", "out"}, o);
            std::lock_guard lock(m);
            results[i] = r;
            ++finished;
            changed.notify_all();
        });
    }
    {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return waiting + finished >= 2; });
        EXPECT_EQ(2, waiting) << "a run did not wait for the lock";
    }
    // While they wait, the earlier output and its marker are as they were.
    for (const std::string& name : kOutputNames) EXPECT_EQ(kOldMarker, file(name)) << name;
    held.release();
    for (std::thread& t : runs) t.join();

    for (const e2e::RunResult& r : results) {
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_EQ(1u, count(r.out, waitLine)) << r.out;
    }
    const bool aLast = keysOf(file("index.json")).front().starts_with("alpha");
    expectConsistentOutput(aLast ? wordsOf(30, "alpha") : wordsOf(40, "beta"));
}

// A process that holds a flock on the folder (another user's where the
// test runs as root, as the web server's user could take one) while the
// test runs: it is no lock of a run's, so no run waits for it.
class ReaderHoldingTheFolder {
public:
    ReaderHoldingTheFolder(const std::string& dir, int how) {
        int ready[2], done[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(done, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(2);
            const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || ::flock(fd, how) != 0 || ::write(ready[1], "x", 1) != 1) ::_exit(1);
            char c;
            while (::read(done[0], &c, 1) != 0) {}
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        char c = 0;
        held_ = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~ReaderHoldingTheFolder() {
        if (done_ >= 0) ::close(done_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int done_ = -1;
    bool held_ = false;
};

// Nobody without write access to the target can delay a run: a reader's
// lock on the folder stands in no run's way. A run that does hold the lock
// (stopped, say) delays the next one for the bounded wait alone
// (SITEDEX_LOCK_WAIT seconds), which then gives up with one line and
// status 3, touching nothing: the earlier output and its marker stay.
TEST_F(Target, NoReaderDelaysARunAndAHeldLockOnlyForTheBoundedWait) {
    writeSite(20);
    const std::string waitLine = "Warte auf out/: ein anderer Lauf schreibt dorthin";
    for (const int how : {LOCK_SH, LOCK_EX}) {
        SCOPED_TRACE(how);
        const ReaderHoldingTheFolder reader(out, how);
        ASSERT_TRUE(reader.held());
        const e2e::RunResult r = run();
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_EQ(0u, count(r.out, waitLine)) << r.out;
        EXPECT_FALSE(r.timedOut);
        expectConsistentOutput(wordsOf(20));
    }

    struct Case {
        const char* wait;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"1", "❌ Warten auf out/ nach 1 s aufgegeben: ein anderer Lauf schreibt dorthin, Ausgabe nicht geschrieben"},
        {"0", "❌ Warten auf out/ nach 0 s aufgegeben: ein anderer Lauf schreibt dorthin, Ausgabe nicht geschrieben"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        for (const std::string& name : kOutputNames) e2e::writeFile(out + "/" + name, kOldMarker);
        e2e::FolderLock held(out);
        ASSERT_TRUE(held.locked());
        options.environment = {std::string("SITEDEX_LOCK_WAIT=") + c.wait};
        const e2e::RunResult r = run();
        EXPECT_EQ(3, r.status) << r.out;
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(1u, count(r.out, waitLine)) << r.out;
        EXPECT_TRUE(hasLine(r.out, c.line)) << r.out;
        EXPECT_EQ(1u, count(r.out, "❌")) << r.out;
        for (const std::string& name : kOutputNames) EXPECT_EQ(kOldMarker, file(name)) << name;
        EXPECT_EQ(std::set<std::string>(kOutputNames.begin(), kOutputNames.end()), entries(out));
    }
}

// A lock folder that is not the run's own (made by another user, or open
// to others) is not used: the next place is taken, and where none is left
// the run writes without the lock and says so, never into a folder that
// another user controls. Run as a user of its own (65533), so that the
// shared place of that user can be planted without disturbing other runs.
TEST_F(Target, LockFoldersOfAnotherUserAreNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant a user's lock folders";
    constexpr uid_t kUser = 65533;
    writeSite(5);
    const std::string runtime = tmp / "runtime";
    e2e::makeDirs(runtime + "/sitedex");
    ::chmod(runtime.c_str(), 0777);
    ::chmod((runtime + "/sitedex").c_str(), 0777);  // root's, open to all
    const std::string shared = "/tmp/sitedex-" + std::to_string(kUser);
    std::filesystem::remove_all(shared);
    options.runAsUser = kUser;
    options.environment = {"XDG_RUNTIME_DIR=" + runtime};

    const e2e::RunResult next = run();
    EXPECT_EQ(0, next.status) << next.out;
    EXPECT_EQ(0u, count(next.out, "ohne Sperre")) << next.out;
    EXPECT_TRUE(std::filesystem::is_empty(runtime + "/sitedex"));
    struct stat st {};
    EXPECT_TRUE(::lstat(shared.c_str(), &st) == 0 && st.st_uid == kUser && (st.st_mode & 07777) == 0700);

    std::filesystem::remove_all(shared);
    ASSERT_EQ(0, ::mkdir(shared.c_str(), 0777));  // root's: planted
    ::chmod(shared.c_str(), 0777);
    const e2e::RunResult unlocked = run();
    std::filesystem::remove_all(shared);
    EXPECT_EQ(0, unlocked.status) << unlocked.out;
    EXPECT_TRUE(hasLine(unlocked.out, "Hinweis: out/ ohne Sperre geschrieben: operation not permitted"))
        << unlocked.out;
    EXPECT_TRUE(std::filesystem::is_empty(runtime + "/sitedex"));
    expectConsistentOutput(wordsOf(5));
    EXPECT_TRUE(markerExists());
}

// A run killed while it writes (here by a file-size limit) leaves the
// previous output whole, and no marker; the next run removes what the
// killed one left beside the files.
TEST_F(Target, KilledRunLeavesThePreviousOutputWhole) {
    writeSite(200);
    ASSERT_EQ(0, run().status);
    const std::string previous = file("index.json");

    options.maxFileSize = 4096;  // index.json is about 25 KB
    const e2e::RunResult killed = run();
    EXPECT_EQ(SIGXFSZ, killed.signal) << killed.out;
    EXPECT_EQ(previous, file("index.json"));
    EXPECT_FALSE(markerExists());
    std::set<std::string> left = entries(out);
    EXPECT_EQ(4u, left.size()) << "index.json, sitemap.xml, wordlist.txt and one temporary file";
    for (const char* name : {"index.json", "sitemap.xml", "wordlist.txt"}) left.erase(name);
    ASSERT_EQ(1u, left.size());
    EXPECT_TRUE(left.begin()->starts_with(".sitedex-index.json.")) << *left.begin();

    options.maxFileSize = 0;
    e2e::writeFile(out + "/.sitedex-notes", "not ours");
    const e2e::RunResult next = run();
    EXPECT_EQ(0, next.status) << next.out;
    EXPECT_EQ(
        (std::set<std::string>{".sitedex-notes", "index.json", "rsync_schalter.txt", "sitemap.xml", "wordlist.txt"}),
        entries(out));
    EXPECT_EQ(previous, file("index.json"));
}

// Started with standard descriptors closed, the run's files cannot take
// their numbers: its own lines never land in an output file.
TEST_F(Target, ClosedStandardDescriptorsTakeNoOutput) {
    struct Case {
        const char* name;
        std::vector<int> closed;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {">&-", {1}, {"-if", "site", "-of", "out"}},
        {"<&- >&- 2>&-, with the search", {0, 1, 2}, {"-if", "site", "-of", "out", "-cli"}},
    };
    writeSite(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(out);
        e2e::makeDirs(out);
        options.closedDescriptors = c.closed;
        const e2e::RunResult r = run(c.args);
        EXPECT_EQ(0, r.status);
        expectConsistentOutput(wordsOf(20));
    }
}

// A replaced file keeps its permission bits and, when root writes it, its
// owner and group; a new file gets the usual bits.
TEST_F(Target, ReplacedFilesKeepTheirBitsAndOwner) {
    writeSite(5);
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        mode_t mode;
    } kept[] = {{"index.json", 0640}, {"wordlist.txt", 0600}, {"sitemap.xml", 0604}};
    for (const auto& k : kept) {
        const std::string path = out + "/" + k.name;
        e2e::writeFile(path, "old");
        ::chmod(path.c_str(), k.mode);
        if (root) { ASSERT_EQ(0, ::chown(path.c_str(), kNobody, kNobody)); }
    }
    ASSERT_EQ(0, run().status);
    for (const auto& k : kept) {
        struct stat st {};
        ASSERT_EQ(0, ::lstat((out + "/" + k.name).c_str(), &st));
        EXPECT_EQ(k.mode, st.st_mode & 07777) << k.name;
        if (root) {
            EXPECT_EQ(kNobody, st.st_uid) << k.name;
            EXPECT_EQ(kNobody, st.st_gid) << k.name;
        }
    }
    const mode_t mask = ::umask(022);  // the run inherits the test's umask
    ::umask(mask);
    struct stat marker {};
    ASSERT_EQ(0, ::lstat((out + "/rsync_schalter.txt").c_str(), &marker));
    EXPECT_EQ(::geteuid(), marker.st_uid);
    EXPECT_EQ(0666u & ~mask, marker.st_mode & 07777);
    expectConsistentOutput(wordsOf(5));
}

// Who may read the output stays as it was after a run: the web server's
// entry in a replaced file's ACL, and the file's group (root keeps owner and
// group; another user keeps a group it is a member of, which the kernel
// lets no one else give a file). The marker, removed before the output is
// written, keeps what the earlier one had too.
TEST_F(Target, ReplacedFilesKeepWhoMayReadThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: files of another owner and group, runs as a group's member";
    constexpr uid_t kWebUser = 4321;
    constexpr gid_t kWebGroup = 4242;
    const std::string acl = "u::rw-,u:4321:r--,g::r--,m::r--,o::---";
    writeSite(5);
    const std::vector<std::string> args = {"-if", "site", "-of", "out", "-bundle"};
    ASSERT_EQ(0, run(args).status);
    ::chmod((out + "/sitedex").c_str(), 0777);
    std::vector<std::string> names = kOutputNames;
    names.emplace_back("sitedex/manifest.json");
    struct Case {
        const char* name;
        uid_t user;  // 0: root
        std::vector<gid_t> groups;
        gid_t group;  // the files' group after the run
    };
    const std::vector<Case> cases = {
        {"root", 0, {}, kWebGroup},
        {"a member of the group", kNobody, {kWebGroup}, kWebGroup},
        {"no member of the group", kNobody, {}, kNobody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uid_t owner = c.user == 0 ? kWebUser : kNobody;
        for (const std::string& name : names) {
            const std::string path = out + "/" + name;
            ASSERT_EQ(0, ::chown(path.c_str(), owner, kWebGroup)) << name;
            const int err = testsupport::setAccessAcl(path, acl.c_str());
            if (err == EOPNOTSUPP) GTEST_SKIP() << "the file system of " << out << " keeps no ACLs";
            ASSERT_EQ(0, err) << name;
        }
        options.runAsUser = c.user;
        options.groups = c.groups;
        const e2e::RunResult r = run(args);
        ASSERT_EQ(0, r.status) << r.out << r.err;
        for (const std::string& name : names) {
            const std::string path = out + "/" + name;
            struct stat st {};
            ASSERT_EQ(0, ::lstat(path.c_str(), &st)) << name;
            EXPECT_EQ(owner, st.st_uid) << name;
            EXPECT_EQ(c.group, st.st_gid) << name;
            EXPECT_EQ(acl, testsupport::accessAclText(path)) << name;
        }
    }
}

// Target folders an ordinary user meets (root passes every permission, so
// these run as nobody): one it may not write fails each step as before and
// leaves nothing behind; one it may write but not list still takes the files.
TEST_F(Target, FolderPermissionsAsAnOrdinaryUser) {
    struct Case {
        const char* name;
        mode_t mode;
        int status;
        std::vector<std::string> lines;
        std::set<std::string> entries;
    };
    const std::vector<Case> cases = {
        {"read-only",
         0555,
         3,
         {"❌ Fehler beim Schreiben von out/index.json", "❌ Fehler beim Schreiben von out/wordlist.txt",
          "❌ out/rsync_schalter.txt nicht erstellt: Ausgabe unvollständig"},
         {}},
        {"writable, not readable",
         0333,
         0,
         {"✅ Datei wurde erstellt. out/rsync_schalter.txt"},
         {"index.json", "rsync_schalter.txt", "sitemap.xml", "wordlist.txt"}},
    };
    writeSite(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(out);
        e2e::makeDirs(out);
        ::chmod(out.c_str(), c.mode);
        options.runAsUser = kNobody;
        const e2e::RunResult r = run();
        ::chmod(out.c_str(), 0777);
        EXPECT_EQ(c.status, r.status) << r.out;
        for (const std::string& line : c.lines) EXPECT_TRUE(hasLine(r.out, line)) << line << "\n" << r.out;
        EXPECT_EQ(c.entries, entries(out));
    }
}

// Too little memory for index.json fails that step alone: its line, its
// status, no marker, and the earlier index.json stays. The file is written
// in chunks, but each link's escaped line is held once: links of 128 KB
// of '&' (six bytes each in JSON) on 1,400 pages make those lines 1.1 GB
// under a 1 GiB limit, while the index holds the links in 180 MB.
TEST_F(Target, OutOfMemoryForIndexJsonIsAFailedStep) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
    for (int page = 0; page < 1400; ++page)
        e2e::writeFile(cwd + "/site/seite-" + std::to_string(page) + ".html", "<div class=entry-content>garten</div>");
    e2e::writeFile(out + "/index.json", "{\"earlier\": [\"/wp/x\"]}");
    options.maxAddressSpace = std::size_t{1} << 30;
    // An argument may hold 128 KiB (MAX_ARG_STRLEN) with its NUL.
    const e2e::RunResult r = run({"-if", "site", "-of", "out", "-prefix", "/" + std::string(130000, '&') + "/"});
    EXPECT_EQ(3, r.status) << r.err;
    for (const char* line : {"❌ Fehler beim Schreiben von out/index.json",
                             "✅ Datei out/wordlist.txt  wurde erfolgreich mit 1  Wörtern erstellt.",
                             "❌ out/rsync_schalter.txt nicht erstellt: Ausgabe unvollständig"})
        EXPECT_TRUE(hasLine(r.out, line)) << line;
    EXPECT_EQ("{\"earlier\": [\"/wp/x\"]}", file("index.json"));
    EXPECT_FALSE(markerExists());
    EXPECT_EQ((std::set<std::string>{"index.json", "wordlist.txt"}), entries(out));
}

// A query line far longer than the memory the run may take is answered
// like an unknown word, and the search goes on with the next line.
TEST_F(Target, OverlongQueryLineUnderAMemoryLimit) {
    e2e::writeFile(cwd + "/site/a.html", "<div class=entry-content>Garten</div>");
    {
        // 1.25 GiB of zero bytes (a hole: no disk), one word, then a query.
        const int fd = ::open((tmp / "queries").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string rest = "\ngarten\n";
        ASSERT_EQ(static_cast<ssize_t>(rest.size()), ::pwrite(fd, rest.data(), rest.size(), off_t{5} << 28));
        ::close(fd);
    }
    options.stdinPath = tmp / "queries";
    if (!kSanitized) options.maxAddressSpace = std::size_t{1} << 30;
    options.timeoutSeconds = 120;
    const e2e::RunResult r = run({"-if", "site", "-of", "out", "-cli"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0, r.status) << r.err;
    const std::string prompt = "\nEnde der Suche durch Eingabe von exit\nSuche: ";
    EXPECT_TRUE(r.out.ends_with(prompt + "Nichts gefunden.\n" + prompt + "Treffer in 1 Dateien.\n - /wp/a.html\n" +
                                prompt + "\nAnzahl=1\n"))
        << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
}

}  // namespace
