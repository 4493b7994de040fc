#pragma once
// Between tag names and Tag ids, for the tokenizer and the tree builder.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "html/tags.h"

namespace html {

namespace detail {

// Names of up to eight bytes, most of the tags a page holds, are found by
// one number: the name's bytes as two overlapping four-byte pieces (or its
// first, middle and last byte when shorter), with its size beside it.
// Equal numbers of equal size are equal names.
inline constexpr std::size_t kShortTagName = 8;
inline constexpr std::size_t kShortTagTableSize = 512;

constexpr std::uint32_t tagNamePiece(const char* p) {
    if (std::is_constant_evaluated() || std::endian::native != std::endian::little) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
        return v;
    }
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

constexpr std::uint64_t shortTagKey(std::string_view name) {
    const std::size_t n = name.size();
    if (n >= 4) return tagNamePiece(name.data()) | (std::uint64_t{tagNamePiece(name.data() + n - 4)} << 32);
    const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(name[i])}; };
    return byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
}

constexpr std::size_t shortTagSlot(std::uint64_t key, std::size_t n) {
    return static_cast<std::size_t>(((key ^ n) * 0x9E3779B97F4A7C15ull) >> 55) & (kShortTagTableSize - 1);
}

struct ShortTagEntry {
    std::uint64_t key = 0;
    std::uint8_t size = 0;  // 0: empty
    Tag tag = Tag::Unknown;
};

// Open addressing, built at compile time in tags.cpp.
extern const std::array<ShortTagEntry, kShortTagTableSize> kShortTagTable;

// lookupTag for names longer than kShortTagName (or empty).
Tag lookupLongTag(std::string_view name);

}  // namespace detail

// Id of an already lower-cased tag name; Tag::Unknown when not listed.
// Inline: the tokenizer asks once for every tag, and the probe of a short
// name costs less than the call around it.
inline Tag lookupTag(std::string_view lowerCaseName) {
    const std::size_t n = lowerCaseName.size();
    if (n - 1 >= detail::kShortTagName) return detail::lookupLongTag(lowerCaseName);  // the empty name too
    const std::uint64_t key = detail::shortTagKey(lowerCaseName);
    for (std::size_t slot = detail::shortTagSlot(key, n);; slot = (slot + 1) & (detail::kShortTagTableSize - 1)) {
        const detail::ShortTagEntry& entry = detail::kShortTagTable[slot];
        if (entry.size == 0) return Tag::Unknown;
        if (entry.key == key && entry.size == n) return entry.tag;
    }
}

// The canonical lower-case name of a listed tag.
std::string_view tagName(Tag tag);

}  // namespace html
