#include "io/io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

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
        const io::FileDescriptor file = io::openRegularFile(AT_FDCWD, c.path.c_str(), false, size);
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
    EXPECT_TRUE(io::openRegularFile(dir.get(), "page.html", false, size).isOpen());
    EXPECT_EQ(11u, size);
}

// A caller that already knows the type skips the look before the open, but
// the open file is still checked: a pipe put in the file's place since is
// refused without blocking.
TEST(OpenRegularFile, ChecksTheOpenFileAlso) {
    testsupport::TempDir tmp;
    ASSERT_EQ(0, ::mkfifo((tmp / "fifo.html").c_str(), 0644));
    std::size_t size = 0;
    EXPECT_FALSE(io::openRegularFile(AT_FDCWD, (tmp / "fifo.html").c_str(), true, size).isOpen());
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

TEST(DescribeFileError, NamesCallPathAndCauseInLowerCase) {
    EXPECT_EQ("open out/sitemap.xml: permission denied", io::describeFileError({"open", EACCES}, "out/sitemap.xml"));
    EXPECT_EQ("write x: no space left on device", io::describeFileError({"write", ENOSPC}, "x"));
    EXPECT_EQ("close x: errno 9999", io::describeFileError({"close", 9999}, "x"));
}

}  // namespace
