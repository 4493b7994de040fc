#include "output/file_write.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace sitedex {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

OutputBuffer::OutputBuffer(std::size_t size) : size_(size) {
    if (size >= kHugePage) {
        // One huge page more than needed, so the buffer can start on a huge-page boundary.
        mappedSize_ = size + kHugePage;
        void* m = ::mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m != MAP_FAILED) {
            mapping_ = m;
            // An offset from m, not an integer cast back, keeps the pointer's provenance.
            const std::size_t offset = (kHugePage - reinterpret_cast<std::uintptr_t>(m) % kHugePage) % kHugePage;
            data_ = static_cast<char*>(m) + offset;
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

io::FileError writeWholeFile(const std::string& path, std::string_view data, mode_t mode) {
    io::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!file.isOpen()) return {"open", errno};
    if (const int err = io::writeAll(file.get(), data)) return {"write", err};
    if (const int err = file.close()) return {"close", err};
    return {};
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
