#pragma once
// Bump allocator for one parse: nodes, attributes and the few strings that
// must be rewritten (character references, CR LF) live here. A parse sets
// its limit first, and the arena then holds one block of address space for
// all of it: the system supplies the pages only as they are touched, and
// the nodes of one tree all lie in that block, within reach of each
// other's 32-bit links (html.h). A worker keeps one arena and resets it
// between pages, so steady state allocates nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

// Under AddressSanitizer the bytes of a block not yet handed out are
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
    // A node's link reaches 2^31 steps of 8 bytes either way, so no block
    // is larger: a limit beyond it is cut to it.
    static constexpr std::size_t kMaxBlock = std::size_t{16} << 30;

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();

    void* allocate(std::size_t size, std::size_t align = alignof(std::max_align_t)) {
        const std::size_t at = (used_ + align - 1) & ~(align - 1);
        if (at > end_ || size > end_ - at) [[unlikely]]
            return allocateInNextBlock(size, align);
        used_ = at + size;
        HTML_ARENA_UNPOISON_REGION(base_ + at, size);
        return base_ + at;
    }

    // Grows the newest allocation, which must end at `end`, by `more` bytes
    // in place. False (and nothing changes) when `end` is not the end of the
    // newest allocation or the block has no room left for it.
    bool extend(const void* end, std::size_t more) {
        if (base_ == nullptr || used_ == 0 || end != base_ + used_ || more > end_ - used_) return false;
        HTML_ARENA_UNPOISON_REGION(base_ + used_, more);
        used_ += more;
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

    // Out of line: the tokenizer's texts are copied only where the input had
    // to change (a character reference, a CR LF), and a copy inlined into
    // its hot paths costs them registers.
    std::string_view copy(std::string_view s);

    // Drops everything and lifts the limit. The block is kept for the next
    // parse unless it is larger than kKeep: a page far beyond the usual
    // does not pin its memory for the rest of the run.
    void reset();

    // Bytes handed out since the last reset, alignment included. Nothing is
    // given back before the reset, so this is also the parse's peak.
    std::size_t bytesInUse() const { return retired_ + used_; }
    std::size_t peakBytes() const { return bytesInUse(); }

    // From now until the next reset, an allocation that would take the
    // bytes handed out past `bytes` (or past kMaxBlock in one block, or past
    // the address space the system grants) throws ArenaLimitExceeded. The
    // block for it is taken here: std::bad_alloc when the system grants not
    // even a small one.
    void setLimit(std::size_t bytes);
    // What the bytes handed out may come to: the limit, or less where the
    // system granted a smaller block.
    std::size_t limit() const { return reach_; }

private:
    static constexpr std::size_t kNoLimit = ~std::size_t{0};
    static constexpr std::size_t kMinBlock = std::size_t{64} << 10;
    static constexpr std::size_t kKeep = std::size_t{16} << 20;

    // The allocation's slow path, out of line (and a tail call, so that the
    // fast path keeps no registers for it): without a limit (the tokenizer
    // on its own) a full block is set aside and a larger one taken; under a
    // limit the block already holds all the limit allows.
    void* allocateInNextBlock(std::size_t size, std::size_t align);
    // Replaces the (empty or retired) current block with a fresh one of
    // `bytes`, or of less when the system grants less, down to `least`.
    void mapBlock(std::size_t bytes, std::size_t least);
    void retire();
    void dropRetired();
    static void unmap(char* base, std::size_t size);

    struct Block {
        char* base;
        std::size_t size;
    };

    char* base_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::size_t end_ = 0;  // allocations end here: the block's end or the limit's
    std::size_t limit_ = kNoLimit;
    std::size_t reach_ = kNoLimit;  // limit(): kNoLimit, or retired_ + end_ under a limit
    // Blocks of earlier parses (or of the tokenizer on its own) since the
    // last reset, and the bytes handed out in them.
    std::vector<Block> retiredBlocks_;
    std::size_t retired_ = 0;
};

}  // namespace html
