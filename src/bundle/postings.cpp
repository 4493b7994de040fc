// A word's postings as the writer gathers them, and the BM25 weight each
// posting carries.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "bundle/postings_internal.h"

namespace sitedex {

namespace {

// The list's (page, flags) pairs, in a vector with room for `room` of them.
std::vector<std::pair<std::uint32_t, std::uint8_t>> decoded(const WordPostings& list, std::size_t room = 0) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> all;
    all.reserve(std::max<std::size_t>(list.count(), room));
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

WordPostings completePostings(const WordPostings& counted, std::span<const std::uint32_t> pages) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> all = decoded(counted, std::size_t{counted.count()} + pages.size());
    // Both in page order: one walk, not a search per page.
    const std::size_t known = all.size();
    std::size_t k = 0;
    for (const std::uint32_t p : pages) {
        while (k < known && all[k].first < p) ++k;
        if (k < known && all[k].first == p) continue;
        all.emplace_back(p, countFlags(1, false));
    }
    std::sort(all.begin(), all.end());
    WordPostings full;
    for (const auto& [p, flags] : all) full.add(p, flags);
    return full;
}

void weighPostings(WordPostings& list, const Scoring& scoring, const std::vector<std::uint32_t>& pageLengths) {
    const double idf = scoring.idf(list.count());
    auto* in = reinterpret_cast<unsigned char*>(list.data());
    std::uint64_t page = 0;
    for (std::uint32_t i = 0; i < list.count(); ++i) {
        std::uint64_t delta = *in & 0x7FU;
        for (unsigned shift = 7; (*in++ & 0x80U) != 0; shift += 7) delta |= std::uint64_t{*in & 0x7FU} << shift;
        page += delta;
        *in = Scoring::flags(idf, *in >> 1, scoring.norm(pageLengths[page]), (*in & 1) != 0);
        ++in;
    }
}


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
