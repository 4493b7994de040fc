#include "io/io.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/acl.h"
#include "support/files.h"

namespace {

// Only a regular file opens, whatever stands under the name; none of these
// may block (a pipe without a writer would block a plain open).
TEST(OpenRegularFile, OpensRegularFilesOnly) {
    testsupport::TempDir tmp;
    testsupport::writeFile(tmp / "page.html", "<p>text</p>");
    testsupport::writeFile(tmp / "empty.html", "");
    testsupport::makeDirs(tmp / "dir.html");
    ASSERT_EQ(0, ::mkfifo((tmp / "fifo.html").c_str(), 0644));
    ASSERT_EQ(0, ::symlink((tmp / "page.html").c_str(), (tmp / "link.html").c_str()));
    ASSERT_EQ(0, ::symlink((tmp / "dir.html").c_str(), (tmp / "dirlink.html").c_str()));
    ASSERT_EQ(0, ::symlink((tmp / "nowhere").c_str(), (tmp / "dangling.html").c_str()));

    struct Case {
        std::string path;
        bool opens;
        std::string content;
    };
    const std::vector<Case> cases = {
        {tmp / "page.html", true, "<p>text</p>"},
        {tmp / "empty.html", true, ""},
        {tmp / "link.html", true, "<p>text</p>"},
        {tmp / "dir.html", false, ""},
        {tmp / "dirlink.html", false, ""},
        {tmp / "fifo.html", false, ""},
        {tmp / "dangling.html", false, ""},
        {tmp / "missing.html", false, ""},
        {"/dev/zero", false, ""},
    };
    for (const Case& c : cases) {
        std::size_t size = 99;
        const io::FileDescriptor file = io::openRegularFile(AT_FDCWD, c.path.c_str(), size);
        EXPECT_EQ(c.opens, file.isOpen()) << c.path;
        if (!file.isOpen()) continue;
        EXPECT_EQ(c.content.size(), size) << c.path;
        std::string buffer = "stale";
        EXPECT_EQ(0, io::readToEnd(file.get(), buffer, size)) << c.path;
        EXPECT_EQ(c.content, buffer) << c.path;
    }
    // Relative to a folder's descriptor, as the walk opens pages.
    const io::FileDescriptor dir(::open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::size_t size = 0;
    EXPECT_TRUE(io::openRegularFile(dir.get(), "page.html", size).isOpen());
    EXPECT_EQ(11u, size);
}

// What stands under the name is looked at on a descriptor that opens
// nothing: a pipe or device is never opened, not even for a moment (inotify
// sees every open for reading, none with O_PATH), and the file that is
// opened is the one looked at, also when the name is given another file
// meanwhile.
TEST(OpenRegularFile, NeverOpensAPipeOrDeviceAndReadsTheFileLookedAt) {
    testsupport::TempDir tmp;
    ASSERT_EQ(0, ::mkfifo((tmp / "fifo.html").c_str(), 0644));
    std::vector<std::string> watched = {tmp / "fifo.html"};
    // A device of the test's own, so that no other process's opens count.
    if (::geteuid() == 0 && ::mknod((tmp / "null.html").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
        watched.push_back(tmp / "null.html");
    const io::FileDescriptor events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(events.isOpen());
    for (const std::string& path : watched) {
        ASSERT_EQ(0, ::symlink(path.c_str(), (path + ".link").c_str()));
        ASSERT_GE(::inotify_add_watch(events.get(), path.c_str(), IN_OPEN), 0) << path;
        for (const std::string& name : {path, path + ".link"}) {
            std::size_t size = 0;
            EXPECT_FALSE(io::openRegularFile(AT_FDCWD, name.c_str(), size).isOpen()) << name;
        }
    }
    char buffer[4096];
    EXPECT_EQ(-1, ::read(events.get(), buffer, sizeof buffer)) << "a pipe or device was opened";

    testsupport::writeFile(tmp / "a.html", "first");
    testsupport::writeFile(tmp / "b.html", "second");
    const io::FileDescriptor handle(::open((tmp / "a.html").c_str(), io::kPathFlags));
    ASSERT_TRUE(handle.isOpen());
    ASSERT_EQ(0, ::rename((tmp / "b.html").c_str(), (tmp / "a.html").c_str()));
    const io::FileDescriptor file(io::reopenForReading(handle.get()));
    ASSERT_TRUE(file.isOpen());
    std::string text;
    EXPECT_EQ(0, io::readToEnd(file.get(), text, 0));
    EXPECT_EQ("first", text);
}

// Opened again by its real path when one descriptor is all there is, a
// page must be reached without a link on the way: a folder swapped for a
// link, or a link in the page's place, is refused.
TEST(OpenWithoutLinks, RefusesALinkAnywhereOnThePath) {
    testsupport::TempDir tmp;
    testsupport::writeFile(tmp / "real/page.html", "page");
    ASSERT_EQ(0, ::symlink("real", (tmp / "linked").c_str()));
    ASSERT_EQ(0, ::symlink("page.html", (tmp / "real/link.html").c_str()));
    const std::string base = std::filesystem::canonical(tmp.path).string();
    const io::FileDescriptor direct(io::openWithoutLinks((base + "/real/page.html").c_str()));
    if (!direct.isOpen() && errno == ENOSYS) GTEST_SKIP() << "no openat2 in this kernel";
    EXPECT_TRUE(direct.isOpen());
    for (const std::string& path : {base + "/linked/page.html", base + "/real/link.html"}) {
        const io::FileDescriptor fd(io::openWithoutLinks(path.c_str()));
        const int err = errno;
        EXPECT_FALSE(fd.isOpen()) << path;
        EXPECT_EQ(ELOOP, err) << path;
    }
}

// Reads and writes across many kernel calls: a pipe hands the data over in
// pieces of its capacity, so a reader must loop past the size hint and a
// writer past partial writes.
TEST(ReadWrite, WholeDataThroughAPipe) {
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    io::FileDescriptor in(fds[0]);
    io::FileDescriptor out(fds[1]);
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);

    int writeResult = -1;
    std::thread writer([&] {
        writeResult = io::writeAll(out.get(), data);
        out.close();
    });
    std::string got;
    EXPECT_EQ(0, io::readToEnd(in.get(), got, 100));
    writer.join();
    EXPECT_EQ(0, writeResult);
    EXPECT_EQ(data, got);
}

// A kept buffer that a read outgrows moves the bytes read so far, and a
// later smaller read sees none of the earlier bytes.
TEST(ReadWrite, KeptBufferGrowsPastTheHint) {
    io::ReadBuffer buffer;
    const auto readThroughPipe = [&](const std::string& data, std::size_t hint) {
        int fds[2];
        if (::pipe(fds) != 0) return std::string("pipe failed");
        io::FileDescriptor in(fds[0]);
        io::FileDescriptor out(fds[1]);
        std::thread writer([&] {
            EXPECT_EQ(0, io::writeAll(out.get(), data));
            out.close();
        });
        const int result = io::readToEnd(in.get(), buffer, hint);
        writer.join();
        return result == 0 ? std::string(buffer.view()) : std::string("read failed");
    };
    EXPECT_EQ("small", readThroughPipe("small", 5));
    std::string large(300000, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
    EXPECT_EQ(large, readThroughPipe(large, 5));
    EXPECT_EQ("tiny", readThroughPipe("tiny", 100));
    EXPECT_EQ("", readThroughPipe("", 0));
}

TEST(ReadWrite, FailuresComeBackAsErrno) {
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    io::FileDescriptor in(fds[0]);
    io::FileDescriptor out(fds[1]);
    in.close();
    // No reader left: EPIPE (SIGPIPE is ignored by the program; here too).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    EXPECT_EQ(EPIPE, io::writeAll(out.get(), "x"));
    ::sigaction(SIGPIPE, &previous, nullptr);

    std::string buffer = "stale";
    EXPECT_EQ(EBADF, io::readToEnd(-1, buffer, 10));
    EXPECT_EQ("", buffer);
    EXPECT_EQ(0, out.close());
    EXPECT_EQ(0, out.close());  // a second close does nothing
}

// ---- replacing a file -------------------------------------------------------

std::set<std::string> entriesOf(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Whatever stands under the name, it is replaced by a regular file once
// the new one is complete, and not before; what a planted link points at
// is neither written nor created.
TEST(ReplacementFile, TakesTheNamesPlaceWhenCommitted) {
    struct Case {
        const char* name;
        std::function<void(const testsupport::TempDir&)> plant;  // puts something at out/index.json
        unsigned mode;                                           // of the new file
    };
    const std::vector<Case> cases = {
        {"nothing", [](const auto&) {}, 0640},  // 0666 less the umask 027
        {"a regular file",
         [](const auto& t) {
             testsupport::writeFile(t / "out/index.json", "old");
             ::chmod((t / "out/index.json").c_str(), 0604);
         },
         0604},
        {"a link to a file elsewhere",
         [](const auto& t) { ::symlink((t / "elsewhere/secret").c_str(), (t / "out/index.json").c_str()); }, 0640},
        {"a dangling link",
         [](const auto& t) { ::symlink((t / "elsewhere/new").c_str(), (t / "out/index.json").c_str()); }, 0640},
        {"a FIFO", [](const auto& t) { ::mkfifo((t / "out/index.json").c_str(), 0666); }, 0640},
    };
    const mode_t savedMask = ::umask(027);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir tmp;
        testsupport::makeDirs(tmp / "out");
        testsupport::writeFile(tmp / "elsewhere/secret", "secret");
        c.plant(tmp);
        const unsigned before = modeOf(tmp / "out/index.json");
        const io::FileDescriptor out(::open((tmp / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        {
            io::ReplacementFile file;
            ASSERT_FALSE(file.create(out.get(), "index.json"));
            ASSERT_FALSE(file.write("new"));
            // Until the commit the name is as it was, and the new file
            // beside it is its owner's only.
            EXPECT_EQ(before, modeOf(tmp / "out/index.json"));
            for (const std::string& name : entriesOf(tmp / "out")) {
                if (name == "index.json") continue;
                EXPECT_TRUE(io::isReplacementTempName(name)) << name;
                EXPECT_EQ(0600u, modeOf(tmp / "out/" + name) & 07777) << name;
            }
            ASSERT_FALSE(file.commit(0666));
        }
        EXPECT_EQ("new", testsupport::readFile(tmp / "out/index.json"));
        EXPECT_EQ(S_IFREG | c.mode, modeOf(tmp / "out/index.json"));
        EXPECT_EQ(std::set<std::string>{"index.json"}, entriesOf(tmp / "out"));
        EXPECT_EQ("secret", testsupport::readFile(tmp / "elsewhere/secret"));
        EXPECT_EQ(std::set<std::string>{"secret"}, entriesOf(tmp / "elsewhere"));
    }
    ::umask(savedMask);
}

// Who may read the file stays as it was: a named user's entry of the
// replaced file's ACL is copied with the bits, also onto a file whose name
// was removed before it was written again (the marker).
TEST(ReplacementFile, KeepsTheReplacedFilesAcl) {
    testsupport::TempDir tmp;
    const char* acl = "u::rw-,u:4321:r--,g::r--,m::r--,o::---";
    for (const char* name : {"index.json", "marker"}) testsupport::writeFile(tmp / name, "old");
    const int err = testsupport::setAccessAcl(tmp / "index.json", acl);
    if (err == EOPNOTSUPP) GTEST_SKIP() << "the file system of " << tmp.path << " keeps no ACLs";
    ASSERT_EQ(0, err);
    ASSERT_EQ(0, testsupport::setAccessAcl(tmp / "marker", acl));
    const io::FileDescriptor dir(::open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::optional<io::FileAccess> marker = io::accessOf(dir.get(), "marker");
    ASSERT_TRUE(marker.has_value());
    ASSERT_EQ(0, ::unlink((tmp / "marker").c_str()));
    for (const char* name : {"index.json", "marker"}) {
        SCOPED_TRACE(name);
        io::ReplacementFile file;
        ASSERT_FALSE(file.create(dir.get(), name));
        ASSERT_FALSE(file.write("new"));
        ASSERT_FALSE(file.commit(0666, io::Durability::Now, &*marker));
        EXPECT_EQ("new", testsupport::readFile(tmp / name));
        EXPECT_EQ(acl, testsupport::accessAclText(tmp / name));
        EXPECT_EQ(S_IFREG | 0640u, modeOf(tmp / name));
    }
}

// A file that is never committed, or whose commit fails, leaves the name as
// it was and nothing beside it; a directory in the name's place fails the
// step as an open of it would.
TEST(ReplacementFile, FailedOrDroppedLeavesNoTrace) {
    testsupport::TempDir tmp;
    testsupport::writeFile(tmp / "wordlist.txt", "old");
    const io::FileDescriptor dir(::open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    {
        io::ReplacementFile dropped;
        ASSERT_FALSE(dropped.create(dir.get(), "wordlist.txt"));
        ASSERT_FALSE(dropped.write("half"));
    }
    {
        io::ReplacementFile late;
        ASSERT_FALSE(late.create(dir.get(), "sitemap.xml"));
        testsupport::makeDirs(tmp / "sitemap.xml/keep");  // comes while the file is written
        const io::FileError e = late.commit(0644);
        EXPECT_STREQ("rename", e.op);
    }
    EXPECT_EQ((std::set<std::string>{"sitemap.xml", "wordlist.txt"}), entriesOf(tmp.path));
    EXPECT_EQ("old", testsupport::readFile(tmp / "wordlist.txt"));

    io::ReplacementFile blocked;
    const io::FileError e = blocked.create(dir.get(), "sitemap.xml");
    EXPECT_STREQ("open", e.op);
    EXPECT_EQ(EISDIR, e.err);
    EXPECT_EQ((std::set<std::string>{"sitemap.xml", "wordlist.txt"}), entriesOf(tmp.path));
}

// What a killed run left is removed by the next; nothing else is.
TEST(ReplacementFile, LeftoversOfAKilledRunAreRemoved) {
    testsupport::TempDir tmp;
    const std::vector<std::string> leftovers = {".sitedex-index.json.Ab3xYz", ".sitedex-wordlist.txt.000000",
                                                ".sitedex-rsync_schalter.txt.zzzzzz"};
    const std::set<std::string> kept = {".sitedex-notes",     "index.json.Ab3xYz", ".sitedex-index.json.Ab3xY",
                                        ".sitedex-x.Ab-xYz",  ".sitedex-.Ab3xYz",  "index.json",
                                        ".sitedex-dir.ABCDEF"};
    for (const std::string& name : leftovers) testsupport::writeFile(tmp / name, "half");
    for (const std::string& name : kept)
        if (name != ".sitedex-dir.ABCDEF") testsupport::writeFile(tmp / name, "keep");
    testsupport::makeDirs(tmp / ".sitedex-dir.ABCDEF");
    ASSERT_EQ(0, ::symlink("/nowhere", (tmp / ".sitedex-sitemap.xml.Link00").c_str()));
    const io::FileDescriptor dir(::open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    io::removeLeftoverReplacements(dir.get());
    EXPECT_EQ(kept, entriesOf(tmp.path));
}

// The gate, with opens that fail for want of descriptors as told.
struct GatedOpens {
    std::mutex m;
    std::condition_variable changed;
    int calls = 0;
    int failuresLeft = 0;  // the next opens that fail with EMFILE; -1: all of them

    int open() {
        std::lock_guard lock(m);
        ++calls;
        changed.notify_all();
        if (failuresLeft == 0) return 7;
        if (failuresLeft > 0) --failuresLeft;
        errno = EMFILE;
        return -1;
    }
    void waitForCalls(int n) {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return calls >= n; });
    }
    void succeedFromNow() {
        std::lock_guard lock(m);
        failuresLeft = 0;
    }
};

// A shortage while the gate holds nothing is no reason to give up at once:
// another's passing open (the C library's own) ends by itself, so the open
// is retried a few times; only a shortage that lasts fails the open.
TEST(DescriptorGate, RetriesAShortageThatIsNotItsOwn) {
    io::DescriptorGate gate;
    GatedOpens opens;
    opens.failuresLeft = 3;
    EXPECT_EQ(7, gate.acquire([&] { return opens.open(); }));
    EXPECT_EQ(4, opens.calls);
    gate.release();

    GatedOpens never;
    never.failuresLeft = -1;
    EXPECT_EQ(-1, gate.acquire([&] { return never.open(); }));
    EXPECT_EQ(EMFILE, errno);
    EXPECT_EQ(11, never.calls);  // the first try and ten retries
}

// Work whose descriptors bypass the gate claims one while it runs: a
// caller short of a descriptor waits for that work to end, however long,
// and then opens at its first retry.
TEST(DescriptorGate, AShortCallerWaitsForAClaimToEnd) {
    io::DescriptorGate gate;
    GatedOpens opens;
    opens.failuresLeft = -1;
    gate.claim();
    int fd = -1;
    std::thread waiter([&] { fd = gate.acquire([&] { return opens.open(); }); });
    opens.waitForCalls(1);
    opens.succeedFromNow();
    gate.release();
    waiter.join();
    EXPECT_EQ(7, fd);
    EXPECT_EQ(2, opens.calls);
    gate.release();
}

// The descriptors the process holds now.
std::size_t openDescriptors() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.path().empty() ? 0 : 1;
    return n;
}

// The lock is one that a reader of the folder cannot hold: a flock on the
// folder itself stands in no run's way, the lock file is this user's alone
// (0600, in a folder only this user may write) and a second attempt waits
// for the first to end. Held, it costs no descriptor.
TEST(FolderLock, TakenByOneAtATimeAndByThisUserAlone) {
    testsupport::TempDir tmp;
    const io::FileDescriptor dir(::open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(0, ::flock(dir.get(), LOCK_EX | LOCK_NB));
    const std::size_t before = openDescriptors();
    io::FolderLock first, second;
    ASSERT_EQ(0, first.open(dir.get()));
    EXPECT_EQ(0, first.tryTake());
    EXPECT_TRUE(first.held());
    EXPECT_EQ(before, openDescriptors());
    ASSERT_EQ(0, second.open(dir.get()));
    EXPECT_EQ(EWOULDBLOCK, second.tryTake());
    first.release();
    EXPECT_EQ(0, second.tryTake());

    struct stat folder {};
    ASSERT_EQ(0, ::fstat(dir.get(), &folder));
    std::string lockPath;
    for (const std::string& place : io::lockFolders()) {
        const std::string path = place + "/" + io::lockFileName(folder.st_dev, folder.st_ino);
        if (::access(path.c_str(), F_OK) == 0) {
            lockPath = path;
            break;
        }
    }
    ASSERT_FALSE(lockPath.empty());
    struct stat st {};
    ASSERT_EQ(0, ::lstat(lockPath.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(::geteuid(), st.st_uid);
    if (::geteuid() != 0) return;
    // Another user can open neither the file nor its folder.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC) < 0 && errno == EACCES ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// As root over another user's tree, a thread reads with that user's rights
// alone, and only while it holds them: a root-only file is refused, the
// user's own file is read; the thread's own rights come back after, and a
// file of the run's own is opened with them meanwhile.
TEST(TreeRights, AThreadReadsWithTheOwnersRights) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read as another user";
    testsupport::TempDir tmp;
    ASSERT_EQ(0, ::chmod(tmp.path.c_str(), 0755));
    testsupport::makeDirs(tmp / "tree");
    ASSERT_EQ(0, ::chown((tmp / "tree").c_str(), 65534, 65534));
    testsupport::writeFile(tmp / "tree/secret.html", "geheim");
    ASSERT_EQ(0, ::chmod((tmp / "tree/secret.html").c_str(), 0600));
    testsupport::writeFile(tmp / "tree/open.html", "offen");
    ASSERT_EQ(0, ::symlink("tree", (tmp / "rootlink").c_str()));
    ASSERT_EQ(0, ::symlink("/", (tmp / "userlink").c_str()));
    ASSERT_EQ(0, ::lchown((tmp / "userlink").c_str(), 65534, 65534));

    EXPECT_FALSE(io::treeOwnerRights(tmp / "rootlink/").active) << "a link's own owner counts";
    const io::TreeRights viaLink = io::treeOwnerRights(tmp / "userlink/");
    EXPECT_TRUE(viaLink.active);
    EXPECT_EQ(65534u, viaLink.owner.uid);
    const io::TreeRights rights = io::treeOwnerRights(tmp / "tree/");
    ASSERT_TRUE(rights.active);
    EXPECT_EQ(65534u, rights.owner.uid);

    const auto readable = [](const std::string& path) {
        std::size_t size = 0;
        return io::openRegularFile(AT_FDCWD, path.c_str(), size).isOpen();
    };
    // A thread that runs beside keeps the run's rights.
    std::promise<void> switched;
    std::promise<bool> besideRead;
    std::thread beside([&] {
        switched.get_future().wait();
        besideRead.set_value(readable(tmp / "tree/secret.html"));
    });
    {
        const io::AsTreeOwner owner(rights);
        EXPECT_TRUE(owner.ok());
        switched.set_value();
        EXPECT_TRUE(besideRead.get_future().get());
        beside.join();
        EXPECT_FALSE(readable(tmp / "tree/secret.html"));
        EXPECT_TRUE(readable(tmp / "tree/open.html"));
        {
            const io::AsRunUser own;
            EXPECT_TRUE(readable(tmp / "tree/secret.html"));
        }
        EXPECT_FALSE(readable(tmp / "tree/secret.html"));
        // A thread started now starts with them.
        bool inStarted = true;
        std::thread([&] { inStarted = readable(tmp / "tree/secret.html"); }).join();
        EXPECT_FALSE(inStarted);
    }
    EXPECT_TRUE(readable(tmp / "tree/secret.html"));
}

TEST(DescribeFileError, NamesCallPathAndCauseInLowerCase) {
    EXPECT_EQ("open out/sitemap.xml: permission denied", io::describeFileError({"open", EACCES}, "out/sitemap.xml"));
    EXPECT_EQ("write x: no space left on device", io::describeFileError({"write", ENOSPC}, "x"));
    EXPECT_EQ("close x: errno 9999", io::describeFileError({"close", 9999}, "x"));
}

}  // namespace
