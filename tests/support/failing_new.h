#pragma once
// Replaces the test program's operator new and delete with ones that fail
// from a point on, set per thread: a test sets allocationsLeft and sees its
// code meet std::bad_alloc at every allocation in turn. The replacements are
// the program's own, so one file of a test program includes this, no more.
#include <cstdlib>
#include <new>

namespace testsupport {

// The allocation failure point of this thread: the next allocations this
// many succeed, then every one fails; -1: none fails.
inline thread_local long allocationsLeft = -1;

inline void* allocate(std::size_t n) {
    if (allocationsLeft == 0) throw std::bad_alloc();
    if (allocationsLeft > 0) --allocationsLeft;
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace testsupport

// Defined here, once per program (see above): a replacement may not be inline.
// NOLINTBEGIN(misc-definitions-in-headers)
void* operator new(std::size_t n) { return testsupport::allocate(n); }
void* operator new[](std::size_t n) { return testsupport::allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t /*size*/) noexcept { std::free(p); }
// NOLINTEND(misc-definitions-in-headers)
