#include "output/file_write.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "text/console.h"

namespace sitedex {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// strerror_r comes as the XSI function (returns 0 and fills the buffer) or
// the GNU one (returns the text); each overload takes one of the two.
[[maybe_unused]] const char* strerrorResult(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* strerrorResult(const char* result, const char*) { return result; }

// The English description of errno value `err`, or null for an unknown
// value. glibc's strerrordesc_np ignores the locale; elsewhere strerror_r
// stands in (it may follow LC_MESSAGES, which sitedex never sets).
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

OutputBuffer::OutputBuffer(std::size_t size) : size_(size) {
    if (size >= kHugePage) {
        // One huge page more than needed, so the buffer can start on a huge-page boundary.
        mappedSize_ = size + kHugePage;
        void* m = ::mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m != MAP_FAILED) {
            mapping_ = m;
            const auto start = (reinterpret_cast<std::uintptr_t>(m) + kHugePage - 1) & ~(kHugePage - 1);
            data_ = reinterpret_cast<char*>(start);
            ::madvise(data_, size, MADV_HUGEPAGE);  // advice only: without it the buffer still works
            return;
        }
    }
    data_ = new char[size == 0 ? 1 : size];
}

OutputBuffer::~OutputBuffer() {
    if (mapping_ != nullptr) {
        ::munmap(mapping_, mappedSize_);
    } else {
        delete[] data_;
    }
}

FileError writeWholeFile(const std::string& path, std::string_view data, mode_t mode) {
    console::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!file.isOpen()) return {"open", errno};
    if (const int err = console::writeAll(file.get(), data)) return {"write", err};
    if (const int err = file.close()) return {"close", err};
    return {};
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

std::string localTimeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

}  // namespace sitedex
