// The word hash's multiply-and-fold without a 128-bit integer type must
// give the same bits as with one: index and stop-word lookups hash with it.
#include <gtest/gtest.h>

#include <cstdint>

#include "index/index.h"

namespace {

#ifdef __SIZEOF_INT128__
std::uint64_t reference(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

TEST(MulFold, PortableFormGivesTheSameBits) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    struct Case {
        const char* name;
        std::uint64_t a, b;
    };
    const Case cases[] = {
        {"zero", 0, 0x9E3779B97F4A7C15ull},
        {"one", 1, kMax},
        {"both all ones: every carry", kMax, kMax},
        {"low halves all ones: the middle sum carries", 0x00000000FFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},
        {"high halves only", 0xFFFFFFFF00000000ull, 0xFFFFFFFF00000000ull},
        {"hash constants", 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sitedex::detail::mulFoldPortable(c.a, c.b), reference(c.a, c.b)) << c.name;
        EXPECT_EQ(sitedex::detail::mulFoldPortable(c.b, c.a), reference(c.a, c.b)) << c.name << ", swapped";
    }
    // A spread of operands from a fixed xorshift sequence.
    std::uint64_t x = 0x243F6A8885A308D3ull;
    const auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t a = next(), b = next();
        ASSERT_EQ(sitedex::detail::mulFoldPortable(a, b), reference(a, b)) << std::hex << a << " * " << b;
    }
}
#endif

}  // namespace
