#pragma once
// A word's postings as the writer gathers them, page by page in page
// order, until its shard is written: raw counts per field and places, no
// score (the page scores them, doc/bundle-format.md).
#include <algorithm>
#include <bit>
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

// What a posting holds of its page: raw counts per field and where the
// term stands, nothing that depends on another page, so that a page's
// postings keep their bytes while other pages change. Counts are capped
// where repeats add next to nothing to a saturated score.
inline constexpr unsigned kMaxTextCount = 15;
inline constexpr unsigned kMaxHeadingCount = 3;
// A title position or title length of this or more is kept as this;
// kNotInTitle marks a posting whose page's title lacks the term.
inline constexpr unsigned kMaxTitlePlace = 14;
inline constexpr unsigned kNotInTitle = 15;
// The first place's bucket, 3 bits: places 0..3 as they are (where
// adjacent terms can be told), then 4..7, 8..15, 16..31, and 32 and beyond
// in the last, which also stands for a term the text lacks: what shows
// terms close together at a page's start (its heading, its first
// sentence), for a tenth of the work of reading the whole text.
inline constexpr unsigned kExactPlaces = 4;
inline constexpr unsigned kFarPosition = 7;
inline constexpr std::uint32_t kFarPlace = 32;

inline unsigned positionBucket(std::uint32_t position) {
    if (position < kExactPlaces) return position;
    return position < 8 ? 4 : position < 16 ? 5 : position < kFarPlace ? 6 : kFarPosition;
}
// The bucket of a page's text length in words: the length's bit width,
// one bucket per doubling, 15 for 16,384 words and more.
inline unsigned lengthBucket(std::uint32_t words) {
    return std::min<unsigned>(15, static_cast<unsigned>(std::bit_width(words)));
}

struct PostingFields {
    std::uint8_t text = 0;                  // occurrences in the blocks' text, up to kMaxTextCount
    std::uint8_t heading = 0;               // occurrences in the blocks' headings, up to kMaxHeadingCount
    std::uint8_t titlePlace = kNotInTitle;  // the term's first place among the title's words
    std::uint8_t position = kFarPosition;   // positionBucket of its first place in the text

    bool inTitle() const { return titlePlace != kNotInTitle; }
    // Two forms of one term on a page (a stem's), or two terms the cut for
    // prefix search makes one: counts added, the first places kept.
    void absorb(const PostingFields& o) {
        text = static_cast<std::uint8_t>(std::min<unsigned>(kMaxTextCount, unsigned{text} + o.text));
        heading = static_cast<std::uint8_t>(std::min<unsigned>(kMaxHeadingCount, unsigned{heading} + o.heading));
        titlePlace = std::min(titlePlace, o.titlePlace);
        position = std::min(position, o.position);
    }
    // Two bytes as a list holds them: text | heading << 4, then
    // position | titlePlace << 4.
    std::uint8_t low() const { return static_cast<std::uint8_t>(text | heading << 4); }
    std::uint8_t high() const { return static_cast<std::uint8_t>(position | titlePlace << 4); }
    static PostingFields from(std::uint8_t low, std::uint8_t high) {
        return {static_cast<std::uint8_t>(low & 15), static_cast<std::uint8_t>(low >> 4),
                static_cast<std::uint8_t>(high >> 4), static_cast<std::uint8_t>(high & 15)};
    }
};
inline PostingFields textFields(std::uint32_t count) {
    PostingFields f;
    f.text = static_cast<std::uint8_t>(std::min<std::uint32_t>(count, kMaxTextCount));
    return f;
}

// What a shard stores of a word's page: the page number as the difference
// to the previous one, then its PostingFields in two bytes. Made while the
// pages' counts are read, so that a posting costs three or four bytes until
// its shard is written.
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
    void add(std::uint32_t page, const PostingFields& fields) {
        // What this posting takes, not the most any could: a list that the
        // estimate fits is never grown.
        const std::uint32_t delta = page - lastPage_;
        reserve(delta < 0x80 ? 3 : delta < 0x4000 ? 4 : delta < 0x200000 ? 5 : kMaxVarintBytes + 2);
        char* p = writeVarint(bytes_ + size_, delta);
        *p++ = static_cast<char>(fields.low());
        *p++ = static_cast<char>(fields.high());
        size_ = static_cast<std::uint32_t>(p - bytes_);
        lastPage_ = page;
        ++count_;
    }
    // Adds what `page` holds of the term, to the list's last posting where
    // that is the page's: pages come in order, so the words of one term on
    // a page (its forms, for a stem) meet there.
    void addFields(std::uint32_t page, const PostingFields& fields) {
        if (hasPage(page)) {
            auto* last = reinterpret_cast<unsigned char*>(bytes_ + size_ - 2);
            PostingFields held = PostingFields::from(last[0], last[1]);
            held.absorb(fields);
            last[0] = held.low();
            last[1] = held.high();
            return;
        }
        add(page, fields);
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

// A link of the index that is no page of the bundle (its page is left out).
inline constexpr std::uint32_t kNotInBundle = ~std::uint32_t{0};

// The postings the counts gave and a text count of one for each of
// `pages` (sorted) that they missed.
WordPostings completePostings(const WordPostings& counted, std::span<const std::uint32_t> pages);

// The postings of two words that the bundle keeps as one (their first
// kPrefixWordBytes are the same): each page once, its fields absorbed
// (PostingFields::absorb).
WordPostings mergePostings(const WordPostings& a, const WordPostings& b);

}  // namespace sitedex
