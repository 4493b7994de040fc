#include "io/io.h"

#include <dirent.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace io {

namespace {

// strerror_r comes as the XSI function (returns 0 and fills the buffer) or
// the GNU one (returns the text); each overload takes one of the two.
[[maybe_unused]] const char* strerrorResult(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* strerrorResult(const char* result, const char* /*buffer*/) { return result; }

// The English description of errno value `err`, or null for an unknown
// value. glibc's strerrordesc_np ignores the locale; elsewhere strerror_r
// stands in (it may follow LC_MESSAGES, which sitedex never sets).
// NOLINTNEXTLINE(readability-non-const-parameter): strerror_r writes to it where strerrordesc_np is missing
const char* errorDescription(int err, char* buffer, std::size_t size) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    (void)buffer;
    (void)size;
    return ::strerrordesc_np(err);
#else
    return strerrorResult(::strerror_r(err, buffer, size), buffer);
#endif
}

constexpr std::string_view kTempPrefix = ".sitedex-";
constexpr std::size_t kTempSuffix = 6;  // random letters and digits after the last '.'
constexpr std::string_view kTempLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool isTempLetter(char c) { return kTempLetters.find(c) != std::string_view::npos; }

// Fills `out` with letters and digits that another run, or a name planted
// beforehand, is unlikely to have taken.
void fillTempSuffix(char* out) {
    unsigned char bytes[kTempSuffix];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet (early boot): the clock and a counter still differ
        // from attempt to attempt, and O_EXCL settles any clash.
        static std::atomic<std::uint64_t> counter{0};
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                          (static_cast<std::uint64_t>(::getpid()) << 20) ^ counter.fetch_add(0x9E3779B97F4A7C15ull);
        for (unsigned char& b : bytes) {
            x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
            b = static_cast<unsigned char>(x >> 56);
        }
    }
    for (std::size_t i = 0; i < kTempSuffix; ++i) out[i] = kTempLetters[bytes[i] % kTempLetters.size()];
}

// The name's entry without following a link: 0 and `st`, or the errno.
int lookAt(int dirfd, const std::string& name, struct stat& st) {
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::close() {
    if (fd_ < 0) return 0;
    // No retry after EINTR: Linux has released the descriptor by then, and
    // another thread may already have been given its number.
    const int result = ::close(release());
    return result == 0 ? 0 : errno;
}

int writeAll(int fd, std::string_view s) {
    const char* p = s.data();
    std::size_t left = s.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

ssize_t readSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

int readToEnd(int fd, std::string& buffer, std::size_t sizeHint) {
    // One byte more than expected, so that the end is seen by the first read
    // that returns nothing rather than by a doubling of the buffer.
    buffer.resize(sizeHint + 1);
    std::size_t size = 0;
    for (;;) {
        if (size == buffer.size()) buffer.resize(buffer.size() * 2);
        const ssize_t got = readSome(fd, buffer.data() + size, buffer.size() - size);
        if (got < 0) {
            const int err = errno;
            buffer.clear();
            return err;
        }
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    buffer.resize(size);
    return 0;
}

int readToEnd(int fd, ReadBuffer& buffer, std::size_t sizeHint) {
    buffer.size = 0;
    // As above, one byte more than expected. What the buffer held before is
    // of no use: it is freed first, so that the old and the new room never
    // take memory together, and nothing of it is copied.
    if (buffer.room <= sizeHint) {
        buffer.bytes.reset();
        buffer.room = 0;
        buffer.bytes = std::make_unique_for_overwrite<char[]>(sizeHint + 1);
        buffer.room = sizeHint + 1;
    }
    std::size_t size = 0;
    for (;;) {
        if (size == buffer.room) {
            // The file grew since its size was taken: the bytes read so far move.
            auto larger = std::make_unique_for_overwrite<char[]>(buffer.room * 2);
            std::memcpy(larger.get(), buffer.bytes.get(), size);
            buffer.bytes = std::move(larger);
            buffer.room *= 2;
        }
        const ssize_t got = readSome(fd, buffer.bytes.get() + size, buffer.room - size);
        if (got < 0) return errno;
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    buffer.size = size;
    return 0;
}

bool isRegularOpenFile(int fd, std::size_t& size) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<std::size_t>(st.st_size);
    return true;
}

int reopenForReading(int pathFd) {
    constexpr std::string_view kPrefix = "/proc/self/fd/";
    char name[32];
    kPrefix.copy(name, kPrefix.size());
    *std::to_chars(name + kPrefix.size(), name + sizeof name - 1, pathFd).ptr = '\0';
    return ::open(name, kReadFlags);
}

int reopenForReading(int descriptorFolder, int pathFd) {
    char name[16];
    *std::to_chars(name, name + sizeof name - 1, pathFd).ptr = '\0';
    return ::openat(descriptorFolder, name, kReadFlags);
}

int openDescriptorFolder() { return ::open("/proc/thread-self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC); }

int openWithoutLinks(const char* absolutePath) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(kReadFlags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, absolutePath, &how, sizeof how);
        if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
    }
}

FileDescriptor openRegularFile(int dirfd, const char* path, std::size_t& size) {
    FileDescriptor handle(::openat(dirfd, path, kPathFlags));
    struct stat checked {};
    if (!handle.isOpen() || ::fstat(handle.get(), &checked) != 0 || !S_ISREG(checked.st_mode)) return {};
    size = static_cast<std::size_t>(checked.st_size);
    FileDescriptor file(reopenForReading(handle.get()));
    if (file.isOpen() || (errno != ENOENT && errno != EMFILE && errno != ENFILE)) return file;
    // No /proc (a bare chroot), or no second descriptor: by its name,
    // non-blocking, and it must be the file looked at.
    handle.close();
    file = FileDescriptor(::openat(dirfd, path, kReadFlags));
    struct stat opened {};
    if (!file.isOpen() || ::fstat(file.get(), &opened) != 0 || opened.st_dev != checked.st_dev ||
        opened.st_ino != checked.st_ino || !isRegularOpenFile(file.get(), size))
        return {};
    return file;
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : dirfd_(other.dirfd_),
      file_(std::move(other.file_)),
      name_(std::move(other.name_)),
      tempName_(std::move(other.tempName_)) {
    other.tempName_.clear();
}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
    if (this != &other) {
        discard();
        dirfd_ = other.dirfd_;
        file_ = std::move(other.file_);
        name_ = std::move(other.name_);
        tempName_ = std::move(other.tempName_);
        other.tempName_.clear();
    }
    return *this;
}

FileError ReplacementFile::create(int dirfd, std::string_view name) {
    discard();
    dirfd_ = dirfd;
    name_.assign(name);
    struct stat st {};
    if (const int err = lookAt(dirfd, name_, st)) {
        if (err != ENOENT) return {"open", err};
    } else if (S_ISDIR(st.st_mode)) {
        return {"open", EISDIR};
    } else if (S_ISREG(st.st_mode) && ::faccessat(dirfd, name_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        return {"open", EACCES};
    }
    tempName_.assign(kTempPrefix);
    tempName_ += name;
    tempName_ += '.';
    tempName_.append(kTempSuffix, 'X');
    // Enough attempts that only a folder filled with planted names runs out.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fillTempSuffix(tempName_.data() + tempName_.size() - kTempSuffix);
        const int fd =
            ::openat(dirfd, tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0) {
            file_ = FileDescriptor(fd);
            return {};
        }
        if (errno != EEXIST && errno != EINTR) break;
    }
    const int err = errno;
    tempName_.clear();
    return {"open", err};
}

FileError ReplacementFile::write(std::string_view data) {
    if (const int err = writeAll(file_.get(), data)) return {"write", err};
    return {};
}

FileError ReplacementFile::commit(mode_t mode, Durability durability) {
    const int fd = file_.get();
    mode_t bits = mode & ~creationMask() & 0777;
    struct stat st {};
    if (lookAt(dirfd_, name_, st) == 0 && S_ISREG(st.st_mode)) {
        // Only the permission bits: set-id bits of a planted file would be
        // given to what root writes.
        bits = st.st_mode & 0777;
        // A root job writing into another user's folder leaves the file
        // theirs, as a file truncated in place would stay. Where root may
        // not give files away (a network file system that maps root to
        // nobody) the file stays the run's, which is no failure.
        if (::geteuid() == 0 && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
            (void)::fchown(fd, st.st_uid, st.st_gid);
    }
    if (::fchmod(fd, bits) != 0) return {"chmod", errno};
    if (durability == Durability::Now) {
        while (::fsync(fd) != 0)
            if (errno != EINTR) return {"fsync", errno};
    }
    if (const int err = file_.close()) return {"close", err};
    if (::renameat(dirfd_, tempName_.c_str(), dirfd_, name_.c_str()) != 0) return {"rename", errno};
    tempName_.clear();
    return {};
}

void ReplacementFile::discard() {
    file_.close();
    if (tempName_.empty()) return;
    ::unlinkat(dirfd_, tempName_.c_str(), 0);
    tempName_.clear();
}

bool isReplacementTempName(std::string_view entry) {
    if (!entry.starts_with(kTempPrefix) || entry.size() < kTempPrefix.size() + 2 + kTempSuffix) return false;
    const std::size_t dot = entry.size() - kTempSuffix - 1;
    if (entry[dot] != '.') return false;
    for (std::size_t i = dot + 1; i < entry.size(); ++i)
        if (!isTempLetter(entry[i])) return false;
    return true;
}

void removeLeftoverReplacements(int dirfd) {
    const int listFd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_DIR || !isReplacementTempName(entry->d_name)) continue;
        ::unlinkat(dirfd, entry->d_name, 0);  // a directory whose type the listing left open stays
    }
    ::closedir(dir);
}

int syncFolder(int dirfd) {
    while (::fsync(dirfd) != 0) {
        if (errno == EINVAL) return 0;
        if (errno != EINTR) return errno;
    }
    return 0;
}

int syncFileSystem(int fd) {
    while (::syncfs(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

mode_t creationMask() {
    // umask() can only be read by setting it, which would race with files
    // created meanwhile by other threads; the kernel shows it in
    // /proc/self/status (Linux 4.7 and later).
    const FileDescriptor status(::open("/proc/self/status", kReadFlags));
    char text[4096];
    const ssize_t got = status.isOpen() ? readSome(status.get(), text, sizeof text - 1) : -1;
    if (got > 0) {
        text[got] = '\0';
        if (const char* line = std::strstr(text, "\nUmask:\t"))
            return static_cast<mode_t>(std::strtoul(line + 8, nullptr, 8));
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

void ensureStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken, and every lower one is open.
        int opened = ::open("/dev/null", O_RDWR);
        // Without /dev/null (a bare chroot) the root folder stands in:
        // reading and writing it fail, which the run takes as the end of
        // the input and a lost console line.
        if (opened < 0) opened = ::open("/", O_RDONLY | O_DIRECTORY);
        if (opened > fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

std::string describeFileError(const FileError& e, std::string_view path) {
    std::string text = e.op ? e.op : "";
    text += ' ';
    text += path;
    text += ": ";
    text += describeErrno(e.err);
    return text;
}

std::string describeErrno(int err) {
    char buffer[256];
    const char* desc = errorDescription(err, buffer, sizeof buffer);
    if (desc == nullptr) return "errno " + std::to_string(err);
    std::string text = desc;
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace io
