#include "io/io.h"

#include <dirent.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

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

// The attribute that holds a file's access ACL, in the kernel's own format.
constexpr const char* kAccessAcl = "system.posix_acl_access";

// The access ACL of `name` in the folder, read by its name through the
// folder's descriptor: the file is neither opened (it may have been swapped
// for a FIFO or device since it was looked at) nor followed if it is a
// link, and no descriptor is taken. Empty when it has none, when the file
// system keeps none, or when the kernel cannot name the folder (no /proc):
// then only the permission bits are kept.
std::string accessAcl(int dirfd, const std::string& name) {
    const std::string path = dirfd == AT_FDCWD ? name : "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
    std::string acl;
    // The ACL may grow between the two calls: read again with its new size.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::lgetxattr(path.c_str(), kAccessAcl, nullptr, 0);
        if (size <= 0) return {};
        acl.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::lgetxattr(path.c_str(), kAccessAcl, acl.data(), acl.size());
        if (got >= 0) {
            acl.resize(static_cast<std::size_t>(got));
            return acl;
        }
        if (errno != ERANGE) return {};
    }
    return {};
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

int readToEnd(int fd, ReadBuffer& buffer, std::size_t sizeHint, std::size_t maxSize) {
    buffer.size = 0;
    if (sizeHint > maxSize) return EFBIG;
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
            if (size > maxSize) return EFBIG;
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
    if (size > maxSize) return EFBIG;
    buffer.size = size;
    return 0;
}

bool readSmallFile(const char* path, std::string& out, std::size_t max) {
    out.clear();
    const FileDescriptor fd(::open(path, kReadFlags));
    if (!fd.isOpen()) return false;
    out.resize(max);
    std::size_t size = 0;
    while (size < max) {
        const ssize_t got = readSome(fd.get(), out.data() + size, max - size);
        if (got < 0) {
            out.clear();
            return false;
        }
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    out.resize(size);
    return true;
}

unsigned allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

std::uint64_t addressSpaceLimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return limit.rlim_cur;
}

std::uint64_t addressSpaceInUse() {
    // The first field of statm: the process's size in pages.
    std::string statm;
    if (!readSmallFile("/proc/self/statm", statm, 256)) return 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    return std::strtoull(statm.c_str(), nullptr, 10) * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

void limitMallocArenas(int count) {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, count);
#else
    (void)count;
#endif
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
      gate_(std::exchange(other.gate_, nullptr)),
      file_(std::move(other.file_)),
      name_(std::move(other.name_)),
      tempName_(std::move(other.tempName_)) {
    other.tempName_.clear();
}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
    if (this != &other) {
        discard();
        dirfd_ = other.dirfd_;
        gate_ = std::exchange(other.gate_, nullptr);
        file_ = std::move(other.file_);
        name_ = std::move(other.name_);
        tempName_ = std::move(other.tempName_);
        other.tempName_.clear();
    }
    return *this;
}

int ReplacementFile::close() {
    const int err = file_.close();
    if (gate_ != nullptr) std::exchange(gate_, nullptr)->release();
    return err;
}

FileError ReplacementFile::create(int dirfd, std::string_view name, DescriptorGate* gate) {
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
        const auto open = [&] {
            return ::openat(dirfd, tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
        };
        const int fd = gate != nullptr ? gate->acquire(open) : open();
        if (fd >= 0) {
            file_ = FileDescriptor(fd);
            gate_ = gate;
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

std::optional<FileAccess> accessOf(int dirfd, const std::string& name) {
    struct stat st {};
    if (lookAt(dirfd, name, st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Only the permission bits: set-id bits of a planted file would be
    // given to what root writes.
    return FileAccess{st.st_mode & 0777, st.st_uid, st.st_gid, accessAcl(dirfd, name)};
}

FileError ReplacementFile::commit(mode_t mode, Durability durability, const FileAccess* earlier) {
    const int fd = file_.get();
    std::optional<FileAccess> access = accessOf(dirfd_, name_);
    if (!access && earlier != nullptr) access = *earlier;
    if (access) {
        // A root job writing into another user's folder leaves the file
        // theirs, as a file truncated in place would stay. Where root may
        // not give files away (a network file system that maps root to
        // nobody) the file stays the run's, which is no failure.
        if (::geteuid() == 0) {
            if (access->owner != ::geteuid() || access->group != ::getegid())
                (void)::fchown(fd, access->owner, access->group);
        } else if (access->group != ::getegid()) {
            // Another user keeps the group (the web server's, say) where
            // the kernel lets it: when the user is a member of it.
            (void)::fchown(fd, static_cast<uid_t>(-1), access->group);
        }
    }
    const mode_t bits = access ? access->bits : mode & ~creationMask() & 0777;
    if (::fchmod(fd, bits) != 0) return {"chmod", errno};
    // After the bits, which would otherwise reset the ACL's mask. A file
    // that would be readable by fewer than the one it replaces is not put
    // in its place.
    if (access && !access->acl.empty() && ::fsetxattr(fd, kAccessAcl, access->acl.data(), access->acl.size(), 0) != 0)
        return {"setxattr", errno};
    if (durability == Durability::Now) {
        while (::fsync(fd) != 0)
            if (errno != EINTR) return {"fsync", errno};
    }
    if (const int err = close()) return {"close", err};
    if (::renameat(dirfd_, tempName_.c_str(), dirfd_, name_.c_str()) != 0) return {"rename", errno};
    tempName_.clear();
    return {};
}

void ReplacementFile::discard() {
    close();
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

FileDescriptor openOrMakeFolder(int parent, const std::string& name, FileError& error) {
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
        error = {"mkdir", errno};
        return {};
    }
    FileDescriptor dir = openFolder(parent, name);
    if (!dir.isOpen()) error = {"open", errno};
    return dir;
}

FileDescriptor openFolder(int parent, const std::string& name) {
    return FileDescriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool isRegularFileOfSize(int dirfd, const std::string& name, std::uint64_t size) {
    struct stat st;
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) == size;
}

std::vector<std::string> folderEntries(int dirfd) {
    std::vector<std::string> names;
    const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

int removeFile(int dirfd, const std::string& name) { return ::unlinkat(dirfd, name.c_str(), 0) == 0 ? 0 : errno; }

int removeEmptyFolder(int dirfd, const std::string& name) {
    return ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

FileDescriptor openUnnamedFile(const char* dir) {
    return FileDescriptor(::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

int writeAt(int fd, std::string_view bytes, std::uint64_t at) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    return 0;
}

int readAt(int fd, char* out, std::size_t size, std::uint64_t at) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void truncateToNothing(int fd) {
    while (::ftruncate(fd, 0) != 0 && errno == EINTR) {}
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
