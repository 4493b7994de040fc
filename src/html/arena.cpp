// The arena's blocks: address space taken from the system, given back at
// the reset or when the arena goes.
#include "html/arena.h"

#include <sys/mman.h>

#include <algorithm>

namespace html {
namespace {

// Address space only: the pages come when they are first touched.
#ifdef MAP_NORESERVE
constexpr int kMapFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#else
constexpr int kMapFlags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif

}  // namespace

Arena::~Arena() {
    dropRetired();
    unmap(base_, capacity_);
}

std::string_view Arena::copy(std::string_view s) {
    if (s.empty()) return {};
    char* p = static_cast<char*>(allocate(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
}

void Arena::reset() {
    dropRetired();
    if (capacity_ > kKeep) {
        unmap(base_, capacity_);
        base_ = nullptr;
        capacity_ = 0;
    } else {
        HTML_ARENA_POISON_REGION(base_, used_);
    }
    used_ = 0;
    end_ = capacity_;
    limit_ = kNoLimit;
    reach_ = kNoLimit;
}

void Arena::setLimit(std::size_t bytes) {
    limit_ = std::max(bytes, bytesInUse());
    const std::size_t need = std::min(limit_ - retired_, kMaxBlock);
    if (need > capacity_) {
        // The earlier contents stay valid until the reset; the new parse
        // starts a block of its own. Within the size kept across resets the
        // block at least doubles, so that pages a little larger each time
        // do not each take (and fault in) a fresh one.
        if (used_ != 0) retire();
        mapBlock(std::max(need, std::min(2 * capacity_, kKeep)), kMinBlock);
    }
    end_ = std::min(capacity_, limit_ - retired_);
    reach_ = retired_ + end_;
}

void* Arena::allocateInNextBlock(std::size_t size, std::size_t align) {
    if (limit_ != kNoLimit) throw ArenaLimitExceeded{};
    const std::size_t bytes = std::max({size + align, 2 * capacity_, kMinBlock});
    if (used_ != 0) retire();
    mapBlock(bytes, size + align);
    end_ = capacity_;
    return allocate(size, align);
}

void Arena::mapBlock(std::size_t bytes, std::size_t least) {
    unmap(base_, capacity_);
    base_ = nullptr;
    capacity_ = 0;
    used_ = 0;
    constexpr std::size_t kGrain = std::size_t{64} << 10;
    std::size_t size = (bytes + kGrain - 1) / kGrain * kGrain;
    for (;;) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, kMapFlags, -1, 0);
        if (p != MAP_FAILED) {
            base_ = static_cast<char*>(p);
            capacity_ = size;
            HTML_ARENA_POISON_REGION(base_, capacity_);
            return;
        }
        if (size / 2 < least || size / 2 < kGrain) throw std::bad_alloc();
        size = size / 2 / kGrain * kGrain;
    }
}

void Arena::retire() {
    retired_ += used_;
    retiredBlocks_.push_back({base_, capacity_});
    base_ = nullptr;
    capacity_ = 0;
    used_ = 0;
}

void Arena::dropRetired() {
    for (const Block& b : retiredBlocks_) unmap(b.base, b.size);
    retiredBlocks_.clear();
    retired_ = 0;
}

void Arena::unmap(char* base, std::size_t size) {
    if (base == nullptr) return;
    HTML_ARENA_UNPOISON_REGION(base, size);
    ::munmap(base, size);
}

}  // namespace html
