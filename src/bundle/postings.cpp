// A word's postings as the writer gathers them, and the BM25 weight each
// posting carries.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "bundle/postings_internal.h"

namespace sitedex {

// The postings of every page in `links`: those the counts gave, and a count
// of one for the pages they missed.
WordPostings completePostings(const WordPostings& counted, const LinkList& links,
                              const std::vector<std::uint32_t>& pageOfLink,
                              const std::vector<std::uint32_t>& pageLengths, const Scoring& scoring, double idf) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> all;
    std::size_t pos = 0;
    std::uint64_t page = 0;
    for (std::uint32_t i = 0; i < counted.count(); ++i) {
        std::uint64_t delta = 0;
        readVarint(counted.bytes(), pos, delta);
        page += delta;
        all.emplace_back(static_cast<std::uint32_t>(page), static_cast<std::uint8_t>(counted.bytes()[pos++]));
    }
    const std::size_t known = all.size();
    for (const LinkId l : links) {
        const std::uint32_t p = pageOfLink[l];
        const auto end = all.begin() + static_cast<std::ptrdiff_t>(known);
        if (std::find_if(all.begin(), end, [p](const auto& x) { return x.first == p; }) != end) continue;
        all.emplace_back(p, Scoring::flags(idf, 1, scoring.norm(pageLengths[p]), false));
    }
    std::sort(all.begin(), all.end());
    WordPostings full;
    for (const auto& [p, flags] : all) full.add(p, flags);
    return full;
}

namespace {

std::vector<std::pair<std::uint32_t, std::uint8_t>> decoded(const WordPostings& list) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> all;
    std::size_t pos = 0;
    std::uint64_t page = 0;
    for (std::uint32_t i = 0; i < list.count(); ++i) {
        std::uint64_t delta = 0;
        readVarint(list.bytes(), pos, delta);
        page += delta;
        all.emplace_back(static_cast<std::uint32_t>(page), static_cast<std::uint8_t>(list.bytes()[pos++]));
    }
    return all;
}

}  // namespace

WordPostings mergePostings(const WordPostings& a, const WordPostings& b) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> all = decoded(a);
    const auto more = decoded(b);
    all.insert(all.end(), more.begin(), more.end());
    std::sort(all.begin(), all.end());
    WordPostings merged;
    for (std::size_t i = 0; i < all.size();) {
        const std::uint32_t page = all[i].first;
        unsigned weight = 0, title = 0;
        for (; i < all.size() && all[i].first == page; ++i) {
            weight = std::max(weight, unsigned{all[i].second} >> 1);
            title |= all[i].second & 1U;
        }
        merged.add(page, static_cast<std::uint8_t>((weight << 1) | title));
    }
    return merged;
}

}  // namespace sitedex
