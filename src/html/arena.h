#pragma once
// Bump allocator for one parse: nodes, attributes and the few strings that
// must be rewritten (character references, CR LF) live here. A worker keeps
// one arena and resets it between pages, so steady state allocates nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

// Under AddressSanitizer the bytes of a chunk not yet handed out are
// poisoned, so that a write past the end of one arena object is caught
// instead of silently landing in the next.
#if defined(__SANITIZE_ADDRESS__)
#define HTML_ARENA_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HTML_ARENA_POISON 1
#endif
#endif
#ifdef HTML_ARENA_POISON
#include <sanitizer/asan_interface.h>
#define HTML_ARENA_POISON_REGION(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define HTML_ARENA_UNPOISON_REGION(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define HTML_ARENA_POISON_REGION(p, n) ((void)(p), (void)(n))
#define HTML_ARENA_UNPOISON_REGION(p, n) ((void)(p), (void)(n))
#endif

namespace html {

// Thrown by an arena whose limit would be passed. It never leaves the
// parser: parseDocument turns it into ParseStatus::TooLarge.
struct ArenaLimitExceeded {};

class Arena {
public:
    explicit Arena(std::size_t firstChunk = std::size_t{64} * 1024) : nextChunkSize_(firstChunk) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    void* allocate(std::size_t size, std::size_t align = alignof(std::max_align_t)) {
        if (size > limit_ - bytesInUse_) throw ArenaLimitExceeded{};
        std::size_t at = (used_ + align - 1) & ~(align - 1);
        if (chunk_ == nullptr || at + size > capacity_) {
            newChunk(size + align);
            at = (used_ + align - 1) & ~(align - 1);
        }
        used_ = at + size;
        bytesInUse_ += size;
        if (bytesInUse_ > peak_) peak_ = bytesInUse_;
        HTML_ARENA_UNPOISON_REGION(chunk_ + at, size);
        return chunk_ + at;
    }

    // Grows the newest allocation, which must end at `end`, by `more` bytes
    // in place. False (and nothing changes) when `end` is not the end of the
    // newest allocation or the current chunk has no room left.
    bool extend(const void* end, std::size_t more) {
        if (chunk_ == nullptr || used_ == 0 || end != chunk_ + used_ || more > capacity_ - used_) return false;
        if (more > limit_ - bytesInUse_) throw ArenaLimitExceeded{};
        HTML_ARENA_UNPOISON_REGION(chunk_ + used_, more);
        used_ += more;
        bytesInUse_ += more;
        if (bytesInUse_ > peak_) peak_ = bytesInUse_;
        return true;
    }

    // Objects in the arena are never destroyed, so only trivially
    // destructible types may live here.
    template <class T, class... Args>
    T* make(Args&&... args) {
        static_assert(std::is_trivially_destructible_v<T>);
        return new (allocate(sizeof(T), alignof(T))) T{std::forward<Args>(args)...};
    }

    template <class T>
    T* makeArray(std::size_t n) {
        static_assert(std::is_trivially_destructible_v<T>);
        T* p = static_cast<T*>(allocate(sizeof(T) * (n ? n : 1), alignof(T)));
        for (std::size_t i = 0; i < n; ++i) new (p + i) T{};
        return p;
    }

    std::string_view copy(std::string_view s) {
        if (s.empty()) return {};
        char* p = static_cast<char*>(allocate(s.size(), 1));
        std::memcpy(p, s.data(), s.size());
        return {p, s.size()};
    }

    // Drops everything; keeps the largest chunk for the next parse.
    void reset() {
        if (!chunks_.empty()) {
            std::size_t best = 0;
            for (std::size_t i = 1; i < chunks_.size(); ++i)
                if (sizes_[i] > sizes_[best]) best = i;
            auto keep = std::move(chunks_[best]);
            std::size_t keepSize = sizes_[best];
            chunks_.clear();
            sizes_.clear();
            chunks_.push_back(std::move(keep));
            sizes_.push_back(keepSize);
            chunk_ = chunks_.back().get();
            capacity_ = keepSize;
            HTML_ARENA_POISON_REGION(chunk_, capacity_);
        }
        used_ = 0;
        bytesInUse_ = 0;
        peak_ = 0;
        limit_ = kNoLimit;
    }

    // Bytes handed out since the last reset (the arena's peak for one parse).
    std::size_t peakBytes() const { return peak_; }
    std::size_t bytesInUse() const { return bytesInUse_; }

    // From now until the next reset, an allocation that would take the
    // bytes handed out past `bytes` throws ArenaLimitExceeded instead.
    void setLimit(std::size_t bytes) { limit_ = bytes < bytesInUse_ ? bytesInUse_ : bytes; }
    std::size_t limit() const { return limit_; }

private:
    void newChunk(std::size_t atLeast) {
        std::size_t size = nextChunkSize_;
        while (size < atLeast) size *= 2;
        nextChunkSize_ = size * 2 > (std::size_t(8) << 20) ? size : size * 2;
        chunks_.push_back(std::unique_ptr<char[]>(new char[size]));
        sizes_.push_back(size);
        chunk_ = chunks_.back().get();
        capacity_ = size;
        used_ = 0;
        HTML_ARENA_POISON_REGION(chunk_, capacity_);
    }

    std::vector<std::unique_ptr<char[]>> chunks_;
    std::vector<std::size_t> sizes_;
    char* chunk_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::size_t nextChunkSize_;
    static constexpr std::size_t kNoLimit = ~std::size_t{0};

    std::size_t bytesInUse_ = 0;
    std::size_t peak_ = 0;
    std::size_t limit_ = kNoLimit;  // never below bytesInUse_
};

}  // namespace html
