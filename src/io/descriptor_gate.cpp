// The gate every descriptor of the walk and of the output steps passes.
#include <chrono>

#include "io/io.h"

namespace io {

namespace {

// Retries for a shortage that is not the run's own, each after twice the
// wait of the one before: 1 ms first, about a second in all. Another's
// passing open takes microseconds; a run that finds no descriptor at all
// pays the second once per open it gives up.
constexpr int kPassingRetries = 10;

}  // namespace

std::uint64_t DescriptorGate::reserve() {
    std::lock_guard lock(m_);
    ++held_;
    return releases_;
}

void DescriptorGate::claim() {
    std::lock_guard lock(m_);
    ++held_;
}

void DescriptorGate::noteShortage() {
    if (!shortageSeen_.exchange(true) && onFirstShortage_) onFirstShortage_();
}

void DescriptorGate::release() {
    {
        std::lock_guard lock(m_);
        --held_;
        ++releases_;
    }
    released_.notify_all();
}

void DescriptorGate::cancel() {
    {
        std::lock_guard lock(m_);
        --held_;
    }
    // Those waiting may have waited on this reservation alone.
    released_.notify_all();
}

bool DescriptorGate::waitForRelease(std::uint64_t seen, std::size_t own) {
    std::unique_lock lock(m_);
    --held_;
    heldByWaiters_ += own;
    // Those waiting may have waited on this reservation alone, or may now
    // hold every descriptor held.
    released_.notify_all();
    // A release since the failed open may already have made room. A caller
    // without descriptors of its own waits on while others that wait hold
    // some: they give theirs back when they see that nothing else can.
    const auto hopeless = [&] { return own > 0 ? held_ == heldByWaiters_ : held_ == 0; };
    released_.wait(lock, [&] { return releases_ != seen || hopeless(); });
    heldByWaiters_ -= own;
    return releases_ != seen;
}

bool DescriptorGate::waitOutside(int tries) {
    if (tries >= kPassingRetries) return false;
    std::unique_lock lock(m_);
    const std::uint64_t seen = releases_;
    released_.wait_for(lock, std::chrono::milliseconds(1 << tries), [&] { return releases_ != seen; });
    return true;
}

}  // namespace io
