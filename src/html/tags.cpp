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

struct ShortTagTable {
    std::array<std::uint64_t, detail::kShortTagTableSize> keys{};
    std::array<Tag, detail::kShortTagTableSize> ids{};
    bool collides = false;  // two listed names share a slot
};

constexpr ShortTagTable kShortTags = [] {
    ShortTagTable table;
    for (std::size_t i = 1; i < kNames.size(); ++i) {
        const std::string_view name = kNames[i];
        if (name.size() > detail::kShortTagName) continue;
        const std::size_t slot = detail::shortTagSlot(detail::shortTagKey(name));
        if (table.keys[slot] != 0) table.collides = true;
        table.keys[slot] = detail::shortTagKey(name);
        table.ids[slot] = static_cast<Tag>(i);
    }
    return table;
}();
static_assert(!kShortTags.collides, "two short tag names share a slot: choose another kShortTagMultiplier");

}  // namespace

constexpr std::array<std::uint64_t, detail::kShortTagTableSize> detail::kShortTagKeys = kShortTags.keys;
constexpr std::array<Tag, detail::kShortTagTableSize> detail::kShortTagIds = kShortTags.ids;

Tag detail::lookupLongTag(std::string_view name) {
    if (name.empty() || name.size() > kLongestName) return Tag::Unknown;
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

// A zero byte at the name's start would give it the key of the name without
// it: the size tells them apart.
Tag detail::lookupShortTagName(std::string_view name) {
    const Tag tag = lookupShortTag(shortTagKey(name));
    return kNames[static_cast<std::size_t>(tag)].size() == name.size() ? tag : Tag::Unknown;
}

std::string_view tagName(Tag tag) { return kNames[static_cast<std::size_t>(tag)]; }

}  // namespace html
