#pragma once
// A word's postings as the writer gathers them, page by page in page
// order, until its shard is written; and the BM25 weight of each.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "bundle/encoding_internal.h"
#include "index/index.h"

namespace sitedex {

// What a posting holds until its term's pages are all known: the term's
// count in the page (up to 127; repeats that far add next to nothing to a
// saturated score) and the title bit, in the place of the weight.
inline std::uint8_t countFlags(std::uint32_t count, bool inTitle) {
    return static_cast<std::uint8_t>((std::min<std::uint32_t>(count, 127) << 1) | (inTitle ? 1 : 0));
}

// What a shard stores of a word's page: the page number as the difference
// to the previous one, then `weight << 1 | inTitle`. Made while the pages'
// counts are read, so that a posting costs two or three bytes until its
// shard is written.
//
// A list starts in room the caller places it in (one block for all words,
// which spares a site's tens of thousands of lists an allocation each, and
// its bookkeeping); one that outgrows it moves to memory of its own.
class WordPostings {
public:
    WordPostings() = default;
    WordPostings(WordPostings&& other) noexcept { take(other); }
    WordPostings& operator=(WordPostings&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    WordPostings(const WordPostings&) = delete;
    WordPostings& operator=(const WordPostings&) = delete;
    ~WordPostings() { release(); }

    // The list, empty, in `room` bytes at `at`, which outlive it.
    void place(char* at, std::uint32_t room) {
        release();
        bytes_ = at;
        capacity_ = room;
    }
    // Room for `bytes` bytes of postings beside those held.
    void reserve(std::size_t bytes) {
        if (capacity_ - size_ >= bytes) return;
        const std::size_t capacity = std::max(size_ + bytes, std::size_t{capacity_} + capacity_ / 2);
        if (capacity > UINT32_MAX) throw std::bad_alloc();
        char* grown = std::make_unique_for_overwrite<char[]>(capacity).release();
        if (size_ > 0) std::memcpy(grown, bytes_, size_);
        if (owned_) delete[] bytes_;
        bytes_ = grown;
        owned_ = true;
        capacity_ = static_cast<std::uint32_t>(capacity);
    }
    void add(std::uint32_t page, std::uint8_t flags) {
        // What this posting takes, not the most any could: a list that the
        // estimate fits is never grown.
        const std::uint32_t delta = page - lastPage_;
        reserve(delta < 0x80 ? 2 : delta < 0x4000 ? 3 : delta < 0x200000 ? 4 : kMaxVarintBytes + 1);
        char* p = writeVarint(bytes_ + size_, delta);
        *p++ = static_cast<char>(flags);
        size_ = static_cast<std::uint32_t>(p - bytes_);
        lastPage_ = page;
        ++count_;
    }
    // Adds `count` occurrences in `page` as countFlags, to the list's last
    // posting where that is the page's: pages come in order, so the words
    // of one term on a page (its forms, for a stem) meet there.
    void addCount(std::uint32_t page, std::uint32_t count, bool inTitle) {
        if (hasPage(page)) {
            auto& last = reinterpret_cast<unsigned char&>(bytes_[size_ - 1]);
            last = countFlags(std::min<std::uint32_t>(count, 127) + (last >> 1), (last & 1) != 0 || inTitle);
            return;
        }
        add(page, countFlags(count, inTitle));
    }
    // Whether the list's last posting is `page`'s.
    bool hasPage(std::uint32_t page) const { return count_ > 0 && lastPage_ == page; }
    std::uint32_t count() const { return count_; }
    std::string_view bytes() const { return {bytes_, size_}; }
    char* data() { return bytes_; }
    PostingBytes postingBytes() const { return {bytes(), count_}; }

private:
    void release() {
        if (owned_) delete[] bytes_;
        bytes_ = nullptr;
        owned_ = false;
        size_ = capacity_ = count_ = lastPage_ = 0;
    }
    void take(WordPostings& other) {
        bytes_ = other.bytes_;
        owned_ = other.owned_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        count_ = other.count_;
        lastPage_ = other.lastPage_;
        other.bytes_ = nullptr;
        other.owned_ = false;
        other.size_ = other.capacity_ = other.count_ = other.lastPage_ = 0;
    }

    char* bytes_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t lastPage_ : 31 = 0;  // page ids stay far below 2^31
    std::uint32_t owned_ : 1 = 0;      // bytes_ is this list's own, not the caller's room
};
static_assert(sizeof(WordPostings) <= 24, "a site has a list for each of its words");

// BM25 with the usual constants: k1 bounds what repeating a word adds, b
// how much a long page (a whole-book print page) is held back.
inline constexpr double kK1 = 1.2;
inline constexpr double kB = 0.75;

inline std::uint8_t quantizedWeight(double score) {
    // Scores are positive and small: a half more, cut toward zero, rounds
    // them as lround would; a conversion, not a call of floor for each
    // posting. Anything below 1 (never a BM25 score) takes the least weight.
    const double v = std::min(score * 5.0, 255.0) + 0.5;
    const long w = v >= 1.0 ? static_cast<long>(v) : 1;
    return static_cast<std::uint8_t>(std::clamp<long>(w, 1, 127));
}

// BM25 of one word in one page, as the shard's weight byte.
struct Scoring {
    double averageLength;
    double pageCount;

    double idf(std::size_t pages) const {
        const double df = static_cast<double>(pages);
        return std::log(1.0 + (pageCount - df + 0.5) / (df + 0.5));
    }
    // A page's length against the average, as BM25 weighs it: once per page.
    double norm(std::uint32_t pageLength) const { return kK1 * (1.0 - kB + kB * pageLength / averageLength); }
    // `weight << 1 | inTitle`, the weight 1..127. Inline: once per posting.
    static std::uint8_t flags(double idf, std::uint32_t count, double norm, bool inTitle) {
        const double tf = count < UINT16_MAX ? count : UINT16_MAX;  // repeats that far add next to nothing
        const std::uint8_t weight = quantizedWeight(idf * tf * (kK1 + 1.0) / (tf + norm));
        return static_cast<std::uint8_t>((weight << 1) | (inTitle ? 1 : 0));
    }
};

// A link of the index that is no page of the bundle (its page is left out).
inline constexpr std::uint32_t kNotInBundle = ~std::uint32_t{0};

// The postings the counts gave (countFlags) and a count of one for each
// of `pages` (sorted) that they missed.
WordPostings completePostings(const WordPostings& counted, std::span<const std::uint32_t> pages);

// Turns each posting's count (countFlags) into the term's BM25 weight in
// its page, now that the number of its pages is known; in place, as the
// byte sizes stay.
void weighPostings(WordPostings& list, const Scoring& scoring, const std::vector<std::uint32_t>& pageLengths);

// The postings of two words that the bundle keeps as one (their first
// kPrefixWordBytes are the same): each page once, with the higher weight,
// marked titled where either was.
WordPostings mergePostings(const WordPostings& a, const WordPostings& b);

}  // namespace sitedex
