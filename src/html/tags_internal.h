#pragma once
// Between tag names and Tag ids, for the tokenizer and the tree builder.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "html/tags.h"

namespace html {

namespace detail {

// Names of up to eight bytes, most of the tags a page holds, are found by
// one number: the name's bytes as a little-endian load reads them, shifted
// up so that the last byte is the number's highest and zero bytes fill
// the rest. A listed name holds no zero byte, so equal numbers are equal
// names. A multiplicative hash sends each listed short
// name to a slot of its own (the multiplier was found by trying random odd
// numbers; tags.cpp checks at compile time that no two names share a slot),
// so that a lookup is one probe and one comparison.
inline constexpr std::size_t kShortTagName = 8;
inline constexpr int kShortTagSlotBits = 9;
inline constexpr std::size_t kShortTagTableSize = std::size_t{1} << kShortTagSlotBits;
inline constexpr std::uint64_t kShortTagMultiplier = 0x6b4b67574838ee3dull;

constexpr std::uint64_t shortTagKey(std::string_view name) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < name.size(); ++i)
        key |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * (kShortTagName - name.size() + i));
    return key;
}

constexpr std::size_t shortTagSlot(std::uint64_t key) {
    return static_cast<std::size_t>((key * kShortTagMultiplier) >> (64 - kShortTagSlotBits));
}

// Built at compile time in tags.cpp; an empty slot holds key 0, which no
// name of one byte or more has.
extern const std::array<std::uint64_t, kShortTagTableSize> kShortTagKeys;
extern const std::array<Tag, kShortTagTableSize> kShortTagIds;

// The id of the short name whose key is `key` (a name of 1 to 8 bytes
// without zero bytes); Tag::Unknown when not listed.
inline Tag lookupShortTag(std::uint64_t key) {
    const std::size_t slot = shortTagSlot(key);
    return kShortTagKeys[slot] == key ? kShortTagIds[slot] : Tag::Unknown;
}

// lookupTag for names longer than kShortTagName (or empty).
Tag lookupLongTag(std::string_view name);

// lookupTag for names of 1 to 8 bytes that may hold zero bytes.
Tag lookupShortTagName(std::string_view name);

}  // namespace detail

// Id of an already lower-cased tag name; Tag::Unknown when not listed.
inline Tag lookupTag(std::string_view lowerCaseName) {
    const std::size_t n = lowerCaseName.size();
    if (n - 1 >= detail::kShortTagName) return detail::lookupLongTag(lowerCaseName);  // the empty name too
    return detail::lookupShortTagName(lowerCaseName);
}

// The id of a lower-cased name of 1 to 8 bytes without zero bytes that
// stands at `name` with at least 8 readable bytes from there: one load,
// the bytes past the name shifted out.
inline Tag lookupShortTagAt(const char* name, std::size_t size) {
    if constexpr (std::endian::native != std::endian::little) {
        return detail::lookupShortTag(detail::shortTagKey(std::string_view(name, size)));
    } else {
        std::uint64_t key;
        std::memcpy(&key, name, 8);
        return detail::lookupShortTag(key << (64 - 8 * size));
    }
}

// The canonical lower-case name of a listed tag.
std::string_view tagName(Tag tag);

}  // namespace html
