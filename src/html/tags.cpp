#include "html/tags.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace html {
namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(Tag::Count)> kNames = {
    "",
#define HTML_TAG_NAME(id, name) name,
    HTML_TAG_LIST(HTML_TAG_NAME)
#undef HTML_TAG_NAME
};

struct Entry {
    std::string_view name;
    Tag tag;
};

// Listed names sorted by (length, bytes): a lookup binary-searches only the
// names of the right length.
constexpr auto kSorted = [] {
    std::array<Entry, kNames.size() - 1> entries{};
    for (std::size_t i = 1; i < kNames.size(); ++i) entries[i - 1] = {kNames[i], static_cast<Tag>(i)};
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    return entries;
}();

}  // namespace

Tag lookupTag(std::string_view name) {
    auto it = std::lower_bound(kSorted.begin(), kSorted.end(), name, [](const Entry& e, std::string_view n) {
        return e.name.size() != n.size() ? e.name.size() < n.size() : e.name < n;
    });
    return it != kSorted.end() && it->name == name ? it->tag : Tag::Unknown;
}

std::string_view tagName(Tag tag) { return kNames[static_cast<std::size_t>(tag)]; }

}  // namespace html
