#pragma once
// Stop words, the block tokenizer and the word index.
//
// The index stores each word and each page link once; a word's list holds
// small integer link ids in the order they were added. Only indexPageWords
// writes it, under the index's `mutex`, taking the lock once per page after
// the text work (lower-casing, stop phrases, splitting, trimming,
// filtering) of all its blocks is done, and a page goes in whole or not at
// all.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace sitedex {

namespace detail {
// The 128-bit product of a and b, its two halves xor-ed, from 32-bit
// pieces: the same bits as mulFold, for compilers without a 128-bit integer.
inline std::uint64_t mulFoldPortable(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const std::uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    // At most three 32-bit values: no carry is lost.
    const std::uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    const std::uint64_t lo = (mid << 32) | (ll & 0xFFFFFFFFu);
    const std::uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    return lo ^ hi;
}

inline std::uint64_t mulFold(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
#else
    return mulFoldPortable(a, b);
#endif
}
}  // namespace detail

// Hash of a word as the index and the stop-word set use it; the tokenizer
// computes it during the text work, outside the lock. Eight bytes per
// multiply: most words take one or two.
inline std::uint64_t wordHash(std::string_view word) {
    const char* p = word.data();
    std::size_t n = word.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        h = detail::mulFold(h ^ v, 0xBF58476D1CE4E5B9ull);
    }
    // The last 0..7 bytes, read as overlapping pieces (n is in h already).
    std::uint64_t tail = 0;
    if (n >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        tail = lo | (std::uint64_t{hi} << 32);
    } else if (n > 0) {
        tail = (std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
               (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) | static_cast<unsigned char>(p[n - 1]);
    }
    return detail::mulFold(h ^ tail, 0x94D049BB133111EBull);
}

// Whether two words are equal, by word loads rather than a call to memcmp:
// the words of a page's text are short, and the tables compare them only
// where the hashes are equal already.
inline bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::sameShortBytes(a.data(), b.data(), a.size());
}

// A word together with its wordHash, so that a map is searched without
// hashing the word again.
struct HashedWord {
    std::string_view text;
    std::uint64_t hash;
    friend bool operator==(const HashedWord& a, std::string_view b) { return a.text == b; }
};

// Hash that lets string-keyed maps be searched with a string_view or a HashedWord.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return wordHash(s); }
    std::size_t operator()(const HashedWord& w) const noexcept { return w.hash; }
};

// ---- stop words --------------------------------------------------------

// A set of words looked up by their wordHash: every word of every block is
// looked up, so the table is open addressing (at most an eighth full) over
// the words' places, and a miss mostly costs one probe and no comparison.
class StopWordSet {
public:
    // Adds `word` unless it is in the set.
    void insert(std::string_view word);
    // The set's tables seen through plain pointers, taken once for a text:
    // a loop that probes every word while it stores words elsewhere keeps
    // them in registers instead of loading them again for each word. Valid
    // until the next insert.
    class Probe {
    public:
        explicit Probe(const StopWordSet& set)
            : words_(set.words_.data()),
              hashes_(set.hashes_.data()),
              slots_(set.slots_.data()),
              mask_(set.slots_.empty() ? 0 : set.slots_.size() - 1),
              // An empty set probes no word, not even an empty one.
              limit_(set.slots_.empty() ? 0 : set.longest_ + 1) {}
        bool contains(const HashedWord& word) const {
            // Stop words are short: most longer words of a text need no probe.
            if (word.text.size() >= limit_) return false;
            for (std::size_t at = word.hash & mask_;; at = (at + 1) & mask_) {
                const std::uint32_t slot = slots_[at];
                if (slot == 0) return false;
                if (hashes_[slot - 1] == word.hash && sameWord(words_[slot - 1], word.text)) return true;
            }
        }

    private:
        const std::string* words_;
        const std::uint64_t* hashes_;
        const std::uint32_t* slots_;
        std::size_t mask_;
        std::size_t limit_;  // no word of this size or longer is in the set
    };
    bool contains(const HashedWord& word) const { return Probe(*this).contains(word); }
    bool empty() const { return words_.empty(); }
    std::size_t size() const { return words_.size(); }
    // The words in the order they were first inserted.
    std::vector<std::string>::const_iterator begin() const { return words_.begin(); }
    std::vector<std::string>::const_iterator end() const { return words_.end(); }

private:
    std::vector<std::string> words_;
    std::vector<std::uint64_t> hashes_;  // wordHash of each of words_
    std::vector<std::uint32_t> slots_;   // places in words_ plus one; 0: empty
    std::size_t longest_ = 0;            // size of the longest of words_
};

// The stop words and stop phrases of a run: built before the walk, then
// read by every page worker without a lock.
struct StopList {
    StopWordSet stopWords;
    // In the order of their lines; equal lines give equal entries.
    std::vector<std::string> stopPhrases;
};

// The entries of the stop-word file; prints "Hinweis: <datName> nicht
// gefunden." and returns empty lists when it cannot be read.
StopList loadStopWords(const std::string& datName);

// ---- word index ---------------------------------------------------------

using LinkId = std::uint32_t;
// Words are numbered 0 .. wordCount()-1 in the order they entered the index.
using WordId = std::uint32_t;

// How a word's links are stored: 4-byte link ids in a chain of blocks cut
// from shared slabs, each block's last slot the reference of the next
// block. Blocks double from 2 slots to kMaxBlock, so a word of one page
// takes 8 bytes and a long list little more than 4 bytes a link.
namespace postings {
inline constexpr std::uint32_t kFirstCapacity = 1;  // links in a word's first block
inline constexpr std::uint32_t kMaxCapacity = 255;  // links in a block at most
inline constexpr unsigned kSlabShift = 16;          // a slab holds 2^16 slots
inline constexpr std::uint32_t kSlabMask = (std::uint32_t{1} << kSlabShift) - 1;
inline constexpr std::uint32_t nextCapacity(std::uint32_t capacity) {
    return capacity * 2 + 1 < kMaxCapacity ? capacity * 2 + 1 : kMaxCapacity;
}
// The slot a block reference names: slab number in the high bits, place in
// the slab in the low ones.
inline std::uint32_t* resolve(std::uint32_t* const* slabs, std::uint32_t ref) {
    return slabs[ref >> kSlabShift] + (ref & kSlabMask);
}
}  // namespace postings

// A word's links in list order: a view into the index, valid until the
// index next changes.
class LinkList {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = LinkId;
        using difference_type = std::ptrdiff_t;
        using pointer = const LinkId*;
        using reference = const LinkId&;

        iterator() = default;
        reference operator*() const { return *at_; }
        iterator& operator++() {
            if (--left_ > 0 && ++at_ == blockEnd_) {
                capacity_ = postings::nextCapacity(capacity_);
                at_ = postings::resolve(slabs_, *blockEnd_);
                blockEnd_ = at_ + capacity_;
            }
            return *this;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.left_ == b.left_; }

    private:
        friend class LinkList;
        std::uint32_t* const* slabs_ = nullptr;
        const std::uint32_t* at_ = nullptr;
        const std::uint32_t* blockEnd_ = nullptr;
        std::uint32_t capacity_ = 0;
        std::uint32_t left_ = 0;  // links from at_ on; 0 at the end
    };

    LinkList() = default;
    LinkList(std::uint32_t* const* slabs, std::uint32_t head, std::uint32_t size)
        : slabs_(slabs), head_(head), size_(size) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    iterator begin() const {
        iterator it;
        if (size_ == 0) return it;
        it.slabs_ = slabs_;
        it.at_ = postings::resolve(slabs_, head_);
        it.capacity_ = postings::kFirstCapacity;
        it.blockEnd_ = it.at_ + it.capacity_;
        it.left_ = size_;
        return it;
    }
    iterator end() const {
        iterator it;
        it.slabs_ = slabs_;  // an end of this list, though any end compares equal
        return it;
    }
    LinkId front() const { return *begin(); }

private:
    std::uint32_t* const* slabs_ = nullptr;
    std::uint32_t head_ = 0;
    std::uint32_t size_ = 0;
};

struct PageState;

// For each of a page's distinct words (PageState::firstOccurrences), how
// often it occurs in the page and its word id: what indexPageWords leaves
// for a collector of word counts, so that a count costs no second hash
// lookup.
struct PageCounts {
    std::vector<std::uint32_t> occurrences;
    std::vector<WordId> ids;
};

// The word index of a run: every word with the links of the pages that hold
// it. Page workers add to it through indexPageWords, which takes `mutex`;
// the readers take no lock: call them while holding `mutex`, or once every
// page worker has finished.
class WordIndex {
public:
    WordIndex();
    ~WordIndex();
    WordIndex(const WordIndex&) = delete;
    WordIndex& operator=(const WordIndex&) = delete;

    // Guards the index while page workers run.
    std::mutex mutex;

    // Number of distinct words.
    std::size_t wordCount() const;
    std::string_view wordText(WordId id) const;
    // The word's links in the order they were added; never empty.
    LinkList wordLinks(WordId id) const;
    // All word ids, sorted by the words' bytes (unsigned, a prefix first).
    std::vector<WordId> sortedWords() const;
    // The links of `word`, empty when it is not a key. Ids resolve through linkText.
    LinkList findWord(std::string_view word) const;
    // The id of `word` (whose wordHash is `hash`), or kNoWordId when it is not a key.
    static constexpr WordId kNoWordId = ~WordId{0};
    WordId findWordId(std::string_view word, std::uint64_t hash) const;
    // Distinct page links; link ids are 0 .. linkCount()-1.
    std::size_t linkCount() const;
    std::string_view linkText(LinkId id) const;

    // Puts each word's links in the order in which one worker, taking the
    // pages in walk order (PageState's ordinal), would have added them: by
    // the first page that recorded the link under the word. Call it once
    // every page worker is done; then the output is the same from run to run.
    void settleLinkOrder();

    struct Tables;  // defined in index/word_index.cpp

private:
    friend void indexPageWords(PageState& page, WordIndex& index, const std::function<void()>& underLock);
    std::unique_ptr<Tables> tables_;
};

// ---- tokenizer ------------------------------------------------------------

// What a page worker keeps for the page at hand (and reuses for the next):
// the page's link and place in the walk, set once per page by bind(), and,
// per word id, the stamp of the binding that last recorded the link under
// that word, so the duplicate test is one array read. Where another page
// state has recorded the same link (two page paths giving one link), the
// test falls back to scanning the word's list.
struct PageState {
    // A new page: its link (webPath) and its position in the walk.
    void bind(std::string_view pageLink, std::uint64_t pageOrdinal) {
        link.assign(pageLink);
        ordinal = pageOrdinal;
        binding = 0;
        words.clear();
        hashes.clear();
        cleanUsed = 0;
    }

    std::string link;
    std::uint64_t ordinal = 0;
    // Set on the first block with words, under the index's lock.
    const WordIndex* boundTo = nullptr;  // the index the binding and stamps belong to
    LinkId linkId = 0;
    std::uint64_t binding = 0;              // 0: link not yet claimed in the link table
    std::uint32_t stamp = 0;                // this state's current binding, counted per state
    std::vector<std::uint32_t> wordStamps;  // by WordId: stamp that recorded the link
    // Reused buffers. cleanText holds the lower-cased text of the page's
    // blocks so far (cleanUsed bytes), which the words view: cleanCapacity
    // bytes, allocated without being filled, so that only the bytes written
    // are ever touched.
    std::unique_ptr<char[]> cleanText;
    std::size_t cleanCapacity = 0;
    std::size_t cleanUsed = 0;
    std::vector<std::string_view> words;          // the page's words so far, repeats included
    std::vector<std::uint64_t> hashes;            // wordHash of each of `words`
    std::vector<std::uint32_t> firstOccurrences;  // places in `words` of the page's distinct words
    // Set by the caller before a page when a collector beside the index
    // (the search bundle) wants the page's word counts; indexPageWords
    // fills it.
    PageCounts* counts = nullptr;
    // The table that finds them: per slot the block's round in the high
    // half, so a new block starts with an empty table without clearing it.
    std::vector<std::uint64_t> slots;
    std::uint32_t slotRound = 0;
};

// Lower-cases a content block's text, removes the stop phrases, splits it,
// trims and filters the words, and adds those left to the page's words.
void addBlockWords(std::string_view text, const StopList& stopList, PageState& page);

// Records the page's link under each of the page's words, taking
// index.mutex once, and then calls `underLock` (when set) still holding
// it. Should anything throw meanwhile (memory for the index, or
// `underLock`), the index is left as it was before the call and the
// exception passes on: a page is never indexed in part. The page's words
// are gone afterwards either way.
void indexPageWords(PageState& page, WordIndex& index, const std::function<void()>& underLock = {});

// addBlockWords and indexPageWords for a page of one block.
void tokenizeAndIndex(std::string_view text, PageState& page, const StopList& stopList, WordIndex& index);

// The words the index takes from `text` (lower-cased, stop phrases removed,
// split, trimmed, short and stop words dropped): views into page.cleanText,
// valid until the next call with this page state; their hashes in
// page.hashes.
const std::vector<std::string_view>& indexedWords(std::string_view text, const StopList& stopList, PageState& page);

}  // namespace sitedex
