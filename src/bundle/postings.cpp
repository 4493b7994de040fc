// A word's postings as the writer gathers them: per page its raw counts
// per field and where the term stands.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "bundle/postings_internal.h"

namespace sitedex {

namespace {

struct Decoded {
    std::uint32_t page;
    PostingFields fields;
};

// The list's postings, in a vector with room for `room` of them.
std::vector<Decoded> decoded(const WordPostings& list, std::size_t room = 0) {
    std::vector<Decoded> all;
    all.reserve(std::max<std::size_t>(list.count(), room));
    std::size_t pos = 0;
    std::uint64_t page = 0;
    for (std::uint32_t i = 0; i < list.count(); ++i) {
        std::uint64_t delta = 0;
        readVarint(list.bytes(), pos, delta);
        page += delta;
        const auto low = static_cast<std::uint8_t>(list.bytes()[pos]);
        const auto high = static_cast<std::uint8_t>(list.bytes()[pos + 1]);
        pos += 2;
        all.push_back({static_cast<std::uint32_t>(page), PostingFields::from(low, high)});
    }
    return all;
}

// The postings in page order, those of one page made one.
WordPostings encoded(std::vector<Decoded>& all) {
    std::stable_sort(all.begin(), all.end(), [](const Decoded& a, const Decoded& b) { return a.page < b.page; });
    WordPostings list;
    for (const Decoded& d : all) list.addFields(d.page, d.fields);
    return list;
}

}  // namespace

WordPostings completePostings(const WordPostings& counted, std::span<const std::uint32_t> pages) {
    std::vector<Decoded> all = decoded(counted, std::size_t{counted.count()} + pages.size());
    // Both in page order: one walk, not a search per page.
    const std::size_t known = all.size();
    std::size_t k = 0;
    for (const std::uint32_t p : pages) {
        while (k < known && all[k].page < p) ++k;
        if (k < known && all[k].page == p) continue;
        all.push_back({p, textFields(1)});
    }
    return encoded(all);
}

WordPostings mergePostings(const WordPostings& a, const WordPostings& b) {
    std::vector<Decoded> all = decoded(a, std::size_t{a.count()} + b.count());
    const std::vector<Decoded> more = decoded(b);
    all.insert(all.end(), more.begin(), more.end());
    return encoded(all);
}

}  // namespace sitedex
