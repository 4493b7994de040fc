#include "html/tags_internal.h"
#include "text/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace html {
namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(Tag::Count)> kNames = {"",
#define HTML_TAG_NAME(id, name) name,
                                                                                       HTML_TAG_LIST(HTML_TAG_NAME)
#undef HTML_TAG_NAME
};

// Open-addressing hash table over the listed names, built at compile
// time. The hash looks only at the length and at three bytes, which is
// enough to spread the names; a lookup costs one or two probes and one
// short comparison.
constexpr std::size_t kTableSize = 512;

constexpr std::size_t hashName(std::string_view name) {
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(name[i])); };
    const std::size_t n = name.size();
    return (n * 0x3F + byte(0) * 0x65 + byte(n - 1) * 0x1F + byte(n > 1 ? 1 : 0) * 0x0B) & (kTableSize - 1);
}

constexpr auto kTable = [] {
    std::array<Tag, kTableSize> table{};
    for (std::size_t i = 1; i < kNames.size(); ++i) {
        std::size_t slot = hashName(kNames[i]);
        while (table[slot] != Tag::Unknown) slot = (slot + 1) & (kTableSize - 1);
        table[slot] = static_cast<Tag>(i);
    }
    return table;
}();

// The longest probe sequence, so that a miss stops early.
constexpr std::size_t kMaxProbes = [] {
    std::size_t most = 0;
    for (std::size_t i = 1; i < kNames.size(); ++i) {
        std::size_t slot = hashName(kNames[i]), probes = 1;
        while (kTable[slot] != static_cast<Tag>(i)) {
            slot = (slot + 1) & (kTableSize - 1);
            ++probes;
        }
        most = std::max(most, probes);
    }
    return most;
}();
static_assert(kMaxProbes <= 4, "tag hash spreads the names badly");

constexpr std::size_t kLongestName = [] {
    std::size_t most = 0;
    for (std::string_view name : kNames) most = std::max(most, name.size());
    return most;
}();

// Names of up to eight bytes, most of the tags a page holds, are found by
// one number: the name's bytes as two overlapping four-byte pieces (or its
// first, middle and last byte when shorter), with its size beside it.
// Equal numbers of equal size are equal names.
constexpr std::size_t kShortName = 8;
constexpr std::size_t kShortTableSize = 512;

constexpr std::uint32_t piece(const char* p) {
    if (std::is_constant_evaluated() || std::endian::native != std::endian::little) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
        return v;
    }
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

constexpr std::uint64_t shortKey(std::string_view name) {
    const std::size_t n = name.size();
    if (n >= 4) return piece(name.data()) | (std::uint64_t{piece(name.data() + n - 4)} << 32);
    const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(name[i])}; };
    return byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
}

constexpr std::size_t shortSlot(std::uint64_t key, std::size_t n) {
    return static_cast<std::size_t>(((key ^ n) * 0x9E3779B97F4A7C15ull) >> 55) & (kShortTableSize - 1);
}

struct ShortEntry {
    std::uint64_t key = 0;
    std::uint8_t size = 0;  // 0: empty
    Tag tag = Tag::Unknown;
};

constexpr auto kShortTable = [] {
    std::array<ShortEntry, kShortTableSize> table{};
    for (std::size_t i = 1; i < kNames.size(); ++i) {
        const std::string_view name = kNames[i];
        if (name.size() > kShortName) continue;
        const std::uint64_t key = shortKey(name);
        std::size_t slot = shortSlot(key, name.size());
        while (table[slot].size != 0) slot = (slot + 1) & (kShortTableSize - 1);
        table[slot] = {key, static_cast<std::uint8_t>(name.size()), static_cast<Tag>(i)};
    }
    return table;
}();

}  // namespace

Tag lookupTag(std::string_view name) {
    if (name.empty() || name.size() > kLongestName) return Tag::Unknown;
    if (name.size() <= kShortName) {
        const std::uint64_t key = shortKey(name);
        for (std::size_t slot = shortSlot(key, name.size());; slot = (slot + 1) & (kShortTableSize - 1)) {
            const ShortEntry& entry = kShortTable[slot];
            if (entry.size == 0) return Tag::Unknown;
            if (entry.key == key && entry.size == name.size()) return entry.tag;
        }
    }
    std::size_t slot = hashName(name);
    for (std::size_t probe = 0; probe < kMaxProbes; ++probe) {
        const Tag tag = kTable[slot];
        if (tag == Tag::Unknown) return Tag::Unknown;
        const std::string_view candidate = kNames[static_cast<std::size_t>(tag)];
        if (candidate.size() == name.size() && text::sameShortBytes(candidate.data(), name.data(), name.size()))
            return tag;
        slot = (slot + 1) & (kTableSize - 1);
    }
    return Tag::Unknown;
}

std::string_view tagName(Tag tag) { return kNames[static_cast<std::size_t>(tag)]; }

}  // namespace html
