#include "io/io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

bool isRegularFile(int dirfd, const char* path) {
    struct stat st;
    return ::fstatat(dirfd, path, &st, 0) == 0 && S_ISREG(st.st_mode);
}

bool isRegularOpenFile(int fd, std::size_t& size) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<std::size_t>(st.st_size);
    return true;
}

FileDescriptor openRegularFile(int dirfd, const char* path, bool knownRegular, std::size_t& size) {
    return openRegularFile<FileDescriptor>(dirfd, path, knownRegular, size, [](int at, const char* name, int flags) {
        return FileDescriptor(::openat(at, name, flags));
    });
}

std::string describeFileError(const FileError& e, std::string_view path) {
    std::string text = e.op ? e.op : "";
    text += ' ';
    text += path;
    text += ": ";
    char buffer[256];
    const char* desc = errorDescription(e.err, buffer, sizeof buffer);
    if (desc == nullptr) {
        text += "errno " + std::to_string(e.err);
        return text;
    }
    const std::size_t start = text.size();
    text += desc;
    if (text[start] >= 'A' && text[start] <= 'Z') text[start] = static_cast<char>(text[start] - 'A' + 'a');
    return text;
}

}  // namespace io
