#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <unordered_map>

#include "index/index.h"
#include "text/text.h"

// SITEDEX_NO_SIMD keeps the scalar scan, so that path is built and tested
// on machines that have SSE2 as well.
#if defined(__SSE2__) && !defined(SITEDEX_NO_SIMD)
#define SITEDEX_SSE2_SCAN 1
#include <emmintrin.h>
#endif

namespace sitedex {

namespace {

struct WordEntry {
    std::string word;
    // The word's links: the first and the last block of its chain, how many
    // links it holds, and the last block's capacity and fill.
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    std::uint32_t count = 0;
    std::uint16_t tailCapacity = 0;
    std::uint16_t tailUsed = 0;
    // The walk position of the page that added the last link, and whether
    // the list has left walk order, so that settleLinkOrder looks only at
    // lists it must sort.
    std::uint32_t lastOrdinal = 0;
    bool unsettled = false;
};

// A word's list as it stood before the page being recorded changed it, and
// what that page did to the word's entry in Tables::sharedOrder.
struct WordUndo {
    WordId id = 0;
    bool added = false;       // the word is new: it goes as a whole
    bool keyAdded = false;    // the page put the word's sharedOrder entry in
    bool keyChanged = false;  // the page moved an entry that was there
    std::uint32_t keyBefore = 0;
    std::uint32_t head = 0, tail = 0, count = 0;
    std::uint16_t tailCapacity = 0, tailUsed = 0;
    std::uint32_t lastOrdinal = 0;
    bool unsettled = false;
};

struct LinkEntry {
    std::string text;
    // The page binding that first recorded this link, and that page's walk
    // position. Once a second binding records it, `shared` is set and
    // duplicate tests scan the word's list.
    std::uint64_t owner = 0;
    std::uint32_t ownerOrdinal = 0;
    bool shared = false;
};

// Where a link stands in a word's list once settled: the walk position of
// the first page that recorded it under that word. For a link of one page
// that is the page's position, kept once per link; only links that two
// pages give need a position per word (Tables::sharedOrder), so the hot
// path appends one link id and nothing else.
std::uint64_t sharedKey(WordId word, LinkId link) { return (std::uint64_t{word} << 32) | link; }

constexpr std::string_view kTrimSet = ".,:;!?()\"'<> \t\n\r*+-";

constexpr WordId kNoWord = WordIndex::kNoWordId;  // what findWordId gives for no word
constexpr std::size_t kHeadSize = 16;
constexpr std::uint32_t kSlabSlots = postings::kSlabMask + 1;
constexpr std::size_t kInitialSlots = 1024;  // a power of two
// How far ahead of the word being recorded its slot, and then its entry,
// are fetched: far enough to hide a miss behind the work of the words
// between, near enough that the lines are still there. A table of fewer
// slots (2 MiB) mostly stays in the caches, and fetching ahead would cost
// more instructions than it saves waits.
constexpr std::size_t kSlotsAhead = 8;  // a power of two: the ring's index is a mask
constexpr std::size_t kEntriesAhead = 4;
constexpr std::size_t kFetchAheadFrom = std::size_t{1} << 16;

// One slot of the word table. It keeps the word's full hash and, for words
// of up to kHeadSize bytes, the word itself, so a probe rarely has to look
// at the stored word.
struct WordSlot {
    std::uint64_t hash = 0;
    WordId id = kNoWord;
    std::uint32_t size = 0;  // the word's size, capped at UINT32_MAX
    char head[kHeadSize] = {};
};

std::uint32_t cappedSize(std::size_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n); }

}  // namespace

// Words live in a deque, which keeps its elements in place, and are found
// through an open-addressing table (linear probing, at most half full)
// whose slots carry the hash, so growing it never hashes a word again.
struct WordIndex::Tables {
    std::deque<WordEntry> words;
    // The link blocks of every word's chain; slabs[i] is slabStore[i].
    std::vector<std::unique_ptr<std::uint32_t[]>> slabStore;
    std::vector<std::uint32_t*> slabs;
    std::uint32_t slabUsed = kSlabSlots;  // slots taken in the last slab
    std::vector<WordSlot> slots = std::vector<WordSlot>(kInitialSlots);
    std::deque<LinkEntry> links;
    std::unordered_map<std::string_view, LinkId> linkIds;
    // By sharedKey, for shared links only: the first walk position that
    // recorded the link under the word, where it is not the owner's.
    std::unordered_map<std::uint64_t, std::uint32_t> sharedOrder;
    std::uint64_t lastBinding = 0;
    // What the page being recorded changed, for taking it back should the
    // page fail before its words are all in; kept for its capacity.
    std::vector<WordUndo> undo;
};

namespace {

using Tables = WordIndex::Tables;

bool slotHolds(const Tables& t, const WordSlot& slot, std::string_view w, std::uint64_t hash) {
    if (slot.hash != hash || slot.size != cappedSize(w.size())) return false;
    if (w.size() <= kHeadSize) return text::sameShortBytes(slot.head, w.data(), w.size());
    return t.words[slot.id].word == w;
}

// The slot that holds `w`, or the empty slot where it belongs. Inline: it
// runs for every distinct word of every block, under the lock.
template <class T>
[[gnu::always_inline]] inline auto& findSlot(T& t, std::string_view w, std::uint64_t hash) {
    auto& slots = t.slots;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        auto& slot = slots[i];
        if (slot.id == kNoWord || slotHolds(t, slot, w, hash)) return slot;
    }
}

void growSlots(Tables& t) {
    std::vector<WordSlot> old(t.slots.size() * 2);
    old.swap(t.slots);
    const std::size_t mask = t.slots.size() - 1;
    for (const WordSlot& slot : old) {
        if (slot.id == kNoWord) continue;
        std::size_t i = slot.hash & mask;
        while (t.slots[i].id != kNoWord) i = (i + 1) & mask;
        t.slots[i] = slot;
    }
}

// A block of `capacity` link slots and the slot for the next block's
// reference; returns its reference. A block never crosses a slab's end.
std::uint32_t newBlock(Tables& t, std::uint32_t capacity) {
    const std::uint32_t slots = capacity + 1;
    if (t.slabUsed + slots > kSlabSlots) {
        // References have 32 bits: so many slabs (16 GiB of links) and no more.
        if (t.slabs.size() > (UINT32_MAX >> postings::kSlabShift)) throw std::bad_alloc();
        t.slabs.reserve(t.slabs.size() + 1);
        t.slabStore.reserve(t.slabStore.size() + 1);
        t.slabStore.push_back(std::make_unique_for_overwrite<std::uint32_t[]>(kSlabSlots));
        t.slabs.push_back(t.slabStore.back().get());
        t.slabUsed = 0;
    }
    const auto ref = static_cast<std::uint32_t>(((t.slabs.size() - 1) << postings::kSlabShift) | t.slabUsed);
    t.slabUsed += slots;
    return ref;
}

std::uint32_t* blockAt(const Tables& t, std::uint32_t ref) { return postings::resolve(t.slabs.data(), ref); }

void appendLink(Tables& t, WordEntry& entry, LinkId link) {
    if (entry.tailUsed == entry.tailCapacity) {
        const std::uint32_t capacity = postings::nextCapacity(entry.tailCapacity);
        const std::uint32_t ref = newBlock(t, capacity);
        blockAt(t, entry.tail)[entry.tailCapacity] = ref;
        entry.tail = ref;
        entry.tailCapacity = static_cast<std::uint16_t>(capacity);
        entry.tailUsed = 0;
    }
    blockAt(t, entry.tail)[entry.tailUsed++] = link;
    ++entry.count;
}

LinkList linksOf(const Tables& t, const WordEntry& entry) { return {t.slabs.data(), entry.head, entry.count}; }

// Puts `links` in place of the word's links, as many as it holds.
void overwriteLinks(Tables& t, const WordEntry& entry, const std::vector<LinkId>& links) {
    std::uint32_t* block = blockAt(t, entry.head);
    std::uint32_t capacity = postings::kFirstCapacity;
    std::uint32_t used = 0;
    for (const LinkId link : links) {
        if (used == capacity) {
            block = blockAt(t, block[capacity]);
            capacity = postings::nextCapacity(capacity);
            used = 0;
        }
        block[used++] = link;
    }
}

// Stores a new word with its first link. `slot` is the empty slot that
// findSlot returned for it.
WordId addWord(Tables& t, WordSlot& slot, std::string_view w, std::uint64_t hash, LinkId link, std::uint32_t ordinal) {
    const auto id = static_cast<WordId>(t.words.size());
    std::string word(w);
    // Taken before the entry exists, so that a shortage leaves no word without links.
    const std::uint32_t head = newBlock(t, postings::kFirstCapacity);
    WordEntry& entry = t.words.emplace_back();
    entry.word = std::move(word);
    entry.head = head;
    entry.tail = head;
    entry.tailCapacity = postings::kFirstCapacity;
    appendLink(t, entry, link);
    entry.lastOrdinal = ordinal;
    slot.hash = hash;
    slot.id = id;
    slot.size = cappedSize(w.size());
    if (w.size() <= kHeadSize) w.copy(slot.head, w.size());
    if (t.words.size() * 2 > t.slots.size()) growSlots(t);
    return id;
}

// The first eight bytes of a word as a big-endian number, zero-padded:
// ordering these numbers orders the words by their first eight bytes.
std::uint64_t sortPrefix(std::string_view w) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, w.data(), std::min<std::size_t>(w.size(), 8));
    std::uint64_t key = 0;
    for (unsigned char b : bytes) key = (key << 8) | b;
    return key;
}

struct SortEntry {
    std::uint64_t prefix;
    std::string_view text;
    WordId id;
};

}  // namespace

WordIndex::WordIndex() : tables_(std::make_unique<Tables>()) {}
WordIndex::~WordIndex() = default;

std::size_t WordIndex::wordCount() const { return tables_->words.size(); }
std::string_view WordIndex::wordText(WordId id) const { return tables_->words[id].word; }
LinkList WordIndex::wordLinks(WordId id) const { return linksOf(*tables_, tables_->words[id]); }
std::size_t WordIndex::linkCount() const { return tables_->links.size(); }
std::string_view WordIndex::linkText(LinkId id) const { return tables_->links[id].text; }

LinkList WordIndex::findWord(std::string_view word) const {
    const WordSlot& slot = findSlot(*tables_, word, wordHash(word));
    return slot.id == kNoWord ? LinkList() : wordLinks(slot.id);
}

WordId WordIndex::findWordId(std::string_view word, std::uint64_t hash) const {
    return findSlot(*tables_, word, hash).id;
}

std::vector<WordId> WordIndex::sortedWords() const {
    // Sorting by a numeric prefix first keeps most comparisons away from the
    // words' bytes; equal prefixes fall back to the full comparison.
    const std::deque<WordEntry>& words = tables_->words;
    std::vector<SortEntry> entries(words.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string_view w = words[i].word;
        entries[i] = {sortPrefix(w), w, static_cast<WordId>(i)};
    }
    std::sort(entries.begin(), entries.end(), [](const SortEntry& a, const SortEntry& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return a.text < b.text;  // char_traits<char>::compare: unsigned bytes, a prefix first
    });
    std::vector<WordId> ids(entries.size());
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = entries[i].id;
    return ids;
}

namespace {

// Sorts keys that are mostly in order already: pages finish only a little
// out of walk order, so an insertion sort moves few keys. Past a bound of
// moves linear in the size it leaves the rest to std::sort.
void sortNearlySorted(std::vector<std::uint64_t>& keys) {
    const std::size_t n = keys.size();
    std::size_t movesLeft = 4 * n + 64;
    for (std::size_t i = 1; i < n; ++i) {
        const std::uint64_t key = keys[i];
        std::size_t j = i;
        for (; j > 0 && keys[j - 1] > key; --j) {
            keys[j] = keys[j - 1];
            if (--movesLeft == 0) {
                keys[j - 1] = key;
                std::sort(keys.begin(), keys.end());
                return;
            }
        }
        keys[j] = key;
    }
}

}  // namespace

void WordIndex::settleLinkOrder() {
    Tables& t = *tables_;
    // Each link's owner position, and whether it is shared, in flat arrays:
    // this runs over every entry of every list.
    std::vector<std::uint32_t> ownerOrdinal(t.links.size());
    std::vector<bool> shared(t.links.size());
    for (std::size_t i = 0; i < t.links.size(); ++i) {
        ownerOrdinal[i] = t.links[i].ownerOrdinal;
        shared[i] = t.links[i].shared;
    }
    std::vector<std::uint64_t> keys;  // walk position << 32 | place in the list
    std::vector<LinkId> links, settled;
    for (WordId id = 0; id < t.words.size(); ++id) {
        WordEntry& entry = t.words[id];
        if (!entry.unsettled) continue;
        entry.unsettled = false;
        const LinkList list = linksOf(t, entry);
        links.assign(list.begin(), list.end());
        const auto positionOf = [&](LinkId link) {
            if (shared[link]) {
                const auto it = t.sharedOrder.find(sharedKey(id, link));
                if (it != t.sharedOrder.end()) return it->second;
            }
            return ownerOrdinal[link];
        };
        keys.clear();
        for (std::size_t i = 0; i < links.size(); ++i) keys.push_back((std::uint64_t{positionOf(links[i])} << 32) | i);
        // The place in the list breaks ties, so links of one position
        // (callers that give none) keep the order they were added in.
        sortNearlySorted(keys);
        settled.clear();
        for (const std::uint64_t key : keys) settled.push_back(links[key & 0xFFFFFFFFu]);
        overwriteLinks(t, entry, settled);
    }
}

namespace {

// Linear scan of a link list: the fallback duplicate test.
bool isAlreadyIn(const LinkList& list, LinkId link) { return std::find(list.begin(), list.end(), link) != list.end(); }

// Replaces every non-overlapping occurrence of `phrase` (left to right) in
// [text, text + size) by one space, in place; returns the new size. The
// text only shrinks, and each write lands before the place the next search
// starts from.
std::size_t removePhrase(char* text, std::size_t size, std::string_view phrase) {
    const std::string_view s(text, size);
    std::size_t pos = phrase.empty() ? std::string_view::npos : s.find(phrase);
    if (pos == std::string_view::npos) return size;
    std::size_t to = pos;
    std::size_t from = pos;
    while (pos != std::string_view::npos) {
        std::memmove(text + to, text + from, pos - from);
        to += pos - from;
        text[to++] = ' ';
        from = pos + phrase.size();
        pos = s.find(phrase, from);
    }
    std::memmove(text + to, text + from, size - from);
    return to + size - from;
}

// How the word walk takes a byte: white space ends a word; the trimmed
// punctuation is dropped at either end of one; a Lead byte may start
// multi-byte white space; any other byte belongs to the word.
enum class WalkByte : unsigned char { Word, Trim, Space, Lead };

struct WalkBytes {
    WalkByte of[256] = {};
    constexpr WalkBytes() {
        for (char c : kTrimSet) of[static_cast<unsigned char>(c)] = WalkByte::Trim;
        for (int b = 0; b < 256; ++b) {
            if (text::kSpaceBytes.of[b] == text::SpaceByte::Space) of[b] = WalkByte::Space;
            if (text::kSpaceBytes.of[b] == text::SpaceByte::Lead) of[b] = WalkByte::Lead;
        }
    }
};
constexpr WalkBytes kWalk;

// Every byte that the walk must look at inside a word is below 0x40 (white
// space, the trimmed punctuation, and digits and a few signs that merely
// belong to the word) or a Lead byte; letters, and the bytes of other
// multi-byte characters, are passed over sixteen (or one) at a time.
bool needsLook(unsigned char b) { return b < 0x40 || kWalk.of[b] == WalkByte::Lead; }

// The first byte in [p, end) that needsLook, or end, a byte at a time.
const char* nextToLookByByte(const char* p, const char* end) {
    while (p < end && !needsLook(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// Finds the bytes of a block's text that needsLook. With SSE2 it tests
// sixteen bytes at once and keeps the result of the piece at hand, so a
// piece that holds several words is tested once, not once for each. The
// places asked for must never go back.
class LookScan {
public:
    LookScan(const char* text, std::size_t size) : text_(text), size_(size) {}

    // The first place at or after `pos` whose byte needsLook (or, with
    // SSE2, is E0), or the size.
    [[gnu::always_inline]] std::size_t next(std::size_t pos) {
#if defined(SITEDEX_SSE2_SCAN)
        for (;;) {
            if (pos < pieceEnd_) {
                const unsigned rest = mask_ >> (pos - (pieceEnd_ - 16));
                if (rest != 0) return pos + static_cast<std::size_t>(std::countr_zero(rest));
                pos = pieceEnd_;
            }
            if (size_ - pos < 16) break;
            pieceEnd_ = pos + 16;
            mask_ = pieceMask(text_ + pos);
        }
#endif
        return static_cast<std::size_t>(nextToLookByByte(text_ + pos, text_ + size_) - text_);
    }

private:
#if defined(SITEDEX_SSE2_SCAN)
    // Bit i set: byte p[i] needsLook, or is E0. A byte looked at that
    // belongs to the word is taken like one passed over, so the one test of
    // E0..E3 (E0 leads only rare scripts) costs nothing but a look. Out of
    // line: inlined, its constants took registers of the walk and were
    // loaded again for every word, where a call comes once per piece.
    [[gnu::noinline]] static unsigned pieceMask(const char* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned v < 0x40 as a signed compare of both sides with the top bit flipped.
        const __m128i low = _mm_cmplt_epi8(_mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80))),
                                           _mm_set1_epi8(static_cast<char>(0x40 ^ 0x80)));
        const __m128i e0to3 = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFC))),
                                             _mm_set1_epi8(static_cast<char>(0xE0)));
        const __m128i c2 = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2)));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(e0to3, c2))));
    }
    // The piece whose bits mask_ holds ends at pieceEnd_ (none at first);
    // a place asked for is never before its start.
    std::size_t pieceEnd_ = 0;
    unsigned mask_ = 0;
#endif
    const char* text_;
    std::size_t size_;
};

// Makes room in page.cleanText for `more` bytes after the cleanUsed held.
// The words of earlier blocks view those bytes: when they move, their
// views move with them.
void reserveCleanText(PageState& page, std::size_t more) {
    if (page.cleanCapacity - page.cleanUsed >= more) return;
    if (page.cleanUsed == 0) {
        // Nothing to keep: the old buffer goes before the new one is taken,
        // so that they never take memory together; should that fail, the
        // state holds none.
        page.cleanText.reset();
        page.cleanCapacity = 0;
        page.cleanText = std::make_unique_for_overwrite<char[]>(more);
        page.cleanCapacity = more;
        return;
    }
    const std::size_t capacity = std::max(2 * page.cleanCapacity, page.cleanUsed + more);
    auto larger = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(larger.get(), page.cleanText.get(), page.cleanUsed);
    const char* const from = page.cleanText.get();
    for (std::string_view& w : page.words) w = std::string_view(larger.get() + (w.data() - from), w.size());
    page.cleanText = std::move(larger);
    page.cleanCapacity = capacity;
}

// Lower-cases the text, removes the stop phrases, and then in one walk
// splits at white space, trims, and drops short words and stop words; the
// words left are added to page.words, views into page.cleanText, each with
// its hash in page.hashes. A word's leading punctuation is skipped like the
// white space before it, which is what trimming it would leave.
void collectWords(std::string_view text, const StopList& stopList, PageState& page) {
    // Lower-casing may make a block longer; cleanText is made larger only
    // when a block may not fit, and never cleared. Stop phrases are removed
    // within the block alone, after the text of earlier blocks.
    reserveCleanText(page, text.size() * text::kLowerGrowth);
    char* const begin = page.cleanText.get() + page.cleanUsed;
    std::size_t size = static_cast<std::size_t>(text::toLower(text, begin) - begin);
    for (const std::string& phrase : stopList.stopPhrases) size = removePhrase(begin, size, phrase);
    page.cleanUsed += size;

    const std::string_view s(begin, size);
    std::size_t pos = 0;
    const auto classOf = [&](std::size_t i) { return kWalk.of[static_cast<unsigned char>(s[i])]; };
    LookScan scan(begin, size);
    const StopWordSet::Probe stopWords(stopList.stopWords);
    for (;;) {
        for (; pos < size; ++pos) {
            const WalkByte c = classOf(pos);
            if (c == WalkByte::Word) break;
            if (c == WalkByte::Lead) {
                const std::size_t space = text::multiByteSpaceAt(s, pos);
                if (space == 0) break;
                pos += space - 1;
            }
        }
        if (pos == size) break;
        const std::size_t start = pos;
        std::size_t kept = ++pos;  // after the last byte that is not trimmed
        for (;;) {
            const std::size_t look = scan.next(pos);
            if (look != pos) kept = look;
            pos = look;
            if (pos == size) break;
            const WalkByte c = classOf(pos);
            if (c == WalkByte::Space) {
                ++pos;  // the white space that ends a word is passed over here
                break;
            }
            if (c == WalkByte::Lead) {
                if (const std::size_t space = text::multiByteSpaceAt(s, pos); space != 0) {
                    pos += space;
                    break;
                }
            }
            ++pos;
            if (c != WalkByte::Trim) kept = pos;
        }
        if (kept - start < 3) continue;
        const std::string_view text(begin + start, kept - start);
        const HashedWord word{text, wordHash(text)};
        if (stopWords.contains(word)) continue;
        page.words.push_back(word.text);
        page.hashes.push_back(word.hash);
    }
}

// The places in page.words of each word's first occurrence, in text order,
// into page.firstOccurrences: a page records its link under a word once,
// so the rest need not wait for the lock. `slots` is an open-addressing
// table (at most half full) of places, each with the round that wrote it.
// With kCount, a slot holds the place in firstOccurrences rather than in
// `words`, so that a repeat finds the count it adds to; without it the
// loop is as lean as the index alone needs.
template <bool kCount>
void findFirstOccurrencesOf(PageState& page) {
    const std::size_t n = page.words.size();
    std::size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    if (page.slots.size() < capacity || ++page.slotRound == 0) {
        page.slots.assign(std::max(capacity, page.slots.size()), 0);
        page.slotRound = 1;
    }
    page.firstOccurrences.clear();
    std::vector<std::uint32_t>* occurrences = kCount ? &page.counts->occurrences : nullptr;
    if constexpr (kCount) occurrences->clear();
    const std::size_t mask = capacity - 1;
    const std::uint64_t round = std::uint64_t{page.slotRound} << 32;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t hash = page.hashes[i];
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint64_t slot = page.slots[at];
            if ((slot & ~std::uint64_t{0xFFFFFFFFu}) != round) {
                page.slots[at] = round | (kCount ? page.firstOccurrences.size() : i);
                page.firstOccurrences.push_back(static_cast<std::uint32_t>(i));
                if constexpr (kCount) occurrences->push_back(1);
                break;
            }
            const std::size_t j = kCount ? page.firstOccurrences[slot & 0xFFFFFFFFu] : slot & 0xFFFFFFFFu;
            if (page.hashes[j] == hash && sameWord(page.words[j], page.words[i])) {
                if constexpr (kCount) {
                    std::uint32_t& count = (*occurrences)[slot & 0xFFFFFFFFu];
                    if (count != UINT32_MAX) ++count;
                }
                break;
            }
        }
    }
}

void findFirstOccurrences(PageState& page) {
    if (page.counts != nullptr) {
        findFirstOccurrencesOf<true>(page);
    } else {
        findFirstOccurrencesOf<false>(page);
    }
}

std::uint32_t ordinalOf(const PageState& page) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(page.ordinal, UINT32_MAX));
}

// What claimLink changed, for taking the claim back.
struct LinkUndo {
    bool claimed = false;  // the claim below changed something
    bool created = false;  // the link entered the table with this claim
    std::uint64_t owner = 0;
    std::uint32_t ownerOrdinal = 0;
    bool shared = false;
};

// Interns the page's link and claims it for this binding. Caller holds the
// index's mutex.
LinkEntry& claimLink(Tables& t, const WordIndex& index, PageState& page, LinkUndo& undo) {
    if (page.binding != 0 && page.boundTo == &index) return t.links[page.linkId];
    if (page.boundTo != &index) {
        // Stamps of another index name other words.
        page.wordStamps.clear();
        page.boundTo = &index;
    }
    auto it = t.linkIds.find(page.link);
    if (it == t.linkIds.end()) {
        t.links.push_back(LinkEntry{page.link, 0, false});
        const auto id = static_cast<LinkId>(t.links.size() - 1);
        try {
            it = t.linkIds.emplace(t.links.back().text, id).first;
        } catch (...) {
            t.links.pop_back();
            throw;
        }
        undo.created = true;
    }
    page.linkId = it->second;
    page.binding = ++t.lastBinding;
    // A fresh stamp forgets what earlier bindings of this state recorded.
    if (++page.stamp == 0) {
        std::fill(page.wordStamps.begin(), page.wordStamps.end(), 0);
        page.stamp = 1;
    }
    LinkEntry& link = t.links[page.linkId];
    undo.claimed = true;
    undo.owner = link.owner;
    undo.ownerOrdinal = link.ownerOrdinal;
    undo.shared = link.shared;
    if (link.owner == 0) {
        link.owner = page.binding;
        link.ownerOrdinal = ordinalOf(page);
    } else if (link.owner != page.binding) {
        link.shared = true;
    }
    return link;
}

// Makes room for word `id` in the page state's stamps.
[[gnu::noinline]] void growStamps(const Tables& t, PageState& page, WordId id) {
    // At least twice the size it had: new words come one at a time, and
    // growing by one would take this call for each of them.
    page.wordStamps.resize(std::max({std::size_t{id} + 1, t.words.size(), 2 * page.wordStamps.size()}), 0);
}

// Tells whether this binding had recorded its link under word `id`, and
// marks it as recorded. Inline, with the growth out of line: it runs for
// every distinct word of every block, under the lock.
[[gnu::always_inline]] inline bool markRecorded(const Tables& t, PageState& page, WordId id) {
    if (id >= page.wordStamps.size()) [[unlikely]]
        growStamps(t, page, id);
    const bool seen = page.wordStamps[id] == page.stamp;
    page.wordStamps[id] = page.stamp;
    return seen;
}

// Returns the word's id. What it changes goes into t.undo first, whose
// capacity the caller reserved, so that noting it cannot fail.
WordId recordWord(Tables& t, std::string_view w, std::uint64_t hash, PageState& page, bool shared) {
    const std::uint32_t ordinal = ordinalOf(page);
    WordSlot& slot = findSlot(t, w, hash);
    if (slot.id == kNoWord) {
        const WordId id = addWord(t, slot, w, hash, page.linkId, ordinal);
        WordUndo& undo = t.undo.emplace_back();
        undo.id = id;
        undo.added = true;
        markRecorded(t, page, id);
        if (shared) {
            t.sharedOrder[sharedKey(id, page.linkId)] = ordinal;
            undo.keyAdded = true;
        }
        return id;
    }
    if (markRecorded(t, page, slot.id)) return slot.id;
    WordEntry& entry = t.words[slot.id];
    WordUndo& undo = t.undo.emplace_back();
    undo.id = slot.id;
    undo.head = entry.head;
    undo.tail = entry.tail;
    undo.count = entry.count;
    undo.tailCapacity = entry.tailCapacity;
    undo.tailUsed = entry.tailUsed;
    undo.lastOrdinal = entry.lastOrdinal;
    undo.unsettled = entry.unsettled;
    if (shared) {
        // Another page gave the same link: the link keeps its place from
        // whichever of the pages comes first in the walk.
        const auto [it, added] = t.sharedOrder.try_emplace(sharedKey(slot.id, page.linkId), ordinal);
        undo.keyAdded = added;
        if (isAlreadyIn(linksOf(t, entry), page.linkId)) {
            // Recorded before: by this key's page, or, with no key yet, by
            // the link's owner before the link was shared.
            const std::uint32_t before = added ? t.links[page.linkId].ownerOrdinal : it->second;
            undo.keyChanged = !added;
            undo.keyBefore = it->second;
            it->second = std::min(before, ordinal);
            entry.unsettled = true;  // the link may move forward
            return slot.id;
        }
    }
    // Workers on different cores finish pages nearly in walk order, so
    // most lists never leave it.
    if (ordinal < entry.lastOrdinal) entry.unsettled = true;
    entry.lastOrdinal = ordinal;
    appendLink(t, entry, page.linkId);
    return slot.id;
}

// Empties slot `at` of the word table, moving up the slots after it whose
// probe passed it (linear probing keeps no gap in a word's run).
void eraseSlot(Tables& t, std::size_t at) {
    const std::size_t mask = t.slots.size() - 1;
    for (std::size_t j = (at + 1) & mask; t.slots[j].id != kNoWord; j = (j + 1) & mask) {
        const std::size_t home = t.slots[j].hash & mask;
        // Slot j may move to `at` unless its home lies in (at, j], cyclically.
        const bool stays = at <= j ? (home > at && home <= j) : (home > at || home <= j);
        if (stays) continue;
        t.slots[at] = t.slots[j];
        at = j;
    }
    t.slots[at] = WordSlot{};
}

// Where a page's recording began: what is added after it can go.
struct IndexMark {
    std::size_t words = 0;
    std::size_t slabs = 0;
    std::uint32_t slabUsed = 0;
};

// Takes back everything the page recorded since `mark`, as t.undo and
// `link` tell it, leaving the index as it was; nothing here allocates.
// Caller holds the index's mutex, as it has since `mark`, so the page's
// links are the last of every list it touched and its words the last ones.
void takeBack(Tables& t, const IndexMark& mark, const LinkUndo& link, PageState& page) {
    for (auto it = t.undo.rbegin(); it != t.undo.rend(); ++it) {
        const WordUndo& undo = *it;
        const std::uint64_t key = sharedKey(undo.id, page.linkId);
        if (undo.keyAdded) {
            t.sharedOrder.erase(key);
        } else if (undo.keyChanged) {
            t.sharedOrder.find(key)->second = undo.keyBefore;
        }
        if (undo.added) continue;
        WordEntry& entry = t.words[undo.id];
        entry.head = undo.head;
        entry.tail = undo.tail;
        entry.count = undo.count;
        entry.tailCapacity = undo.tailCapacity;
        entry.tailUsed = undo.tailUsed;
        entry.lastOrdinal = undo.lastOrdinal;
        entry.unsettled = undo.unsettled;
    }
    t.undo.clear();
    while (t.words.size() > mark.words) {
        const std::string& w = t.words.back().word;
        const std::size_t at = static_cast<std::size_t>(&findSlot(t, w, wordHash(w)) - t.slots.data());
        eraseSlot(t, at);
        t.words.pop_back();
    }
    // The blocks cut since the mark held only the page's links.
    while (t.slabs.size() > mark.slabs) {
        t.slabs.pop_back();
        t.slabStore.pop_back();
    }
    t.slabUsed = mark.slabUsed;
    if (link.created) {
        t.linkIds.erase(std::string_view(t.links.back().text));
        t.links.pop_back();
    } else if (link.claimed) {
        LinkEntry& entry = t.links[page.linkId];
        entry.owner = link.owner;
        entry.ownerOrdinal = link.ownerOrdinal;
        entry.shared = link.shared;
    }
    // The stamps name words recorded under a binding that is no more.
    page.binding = 0;
}

}  // namespace

void addBlockWords(std::string_view text, const StopList& stopList, PageState& page) {
    collectWords(text, stopList, page);
}

void indexPageWords(PageState& page, WordIndex& index, const std::function<void()>& underLock) {
    // The page's words go whatever happens here: the next page starts afresh.
    struct Done {
        PageState& page;
        ~Done() {
            page.words.clear();
            page.hashes.clear();
            page.cleanUsed = 0;
        }
    } done{page};
    if (page.words.empty()) {
        page.firstOccurrences.clear();
        if (page.counts != nullptr) page.counts->occurrences.clear();
        if (underLock) {
            std::lock_guard<std::mutex> lock(index.mutex);
            underLock();
        }
        return;
    }
    findFirstOccurrences(page);
    // Where the ids go, when they are wanted: a pointer fixed before the
    // lock, so that the loop under it tests a register.
    WordId* ids = nullptr;
    if (page.counts != nullptr) {
        page.counts->ids.resize(page.firstOccurrences.size());
        ids = page.counts->ids.data();
    }

    std::lock_guard<std::mutex> lock(index.mutex);
    Tables& t = *index.tables_;
    const std::vector<std::uint32_t>& first = page.firstOccurrences;
    const std::size_t n = first.size();
    // A page goes in whole or not at all: the journal has room for every
    // word before the first one is recorded, and whatever fails after it
    // (the index's memory, or the caller's work under the lock) is taken
    // back before the lock is given up.
    t.undo.clear();
    t.undo.reserve(n);
    const IndexMark mark{t.words.size(), t.slabs.size(), t.slabUsed};
    LinkUndo linkUndo;
    try {
        const LinkEntry& link = claimLink(t, index, page, linkUndo);
        // On a large site the word table, the entries and the stamps are far
        // larger than the caches, and nearly every word's slot and entry is a
        // miss, paid while the other workers wait for the lock. So the slot of
        // the word kSlotsAhead places ahead is fetched early, and once a slot
        // is near, the entry and stamp it names. Hints only: the ring keeps slot
        // places, not addresses, so a table grown meanwhile leaves them in range
        // and merely wrong. One loop for both ways, so that recordWord is
        // inlined once.
        const bool fetchAhead = t.slots.size() >= kFetchAheadFrom;
        const std::size_t mask = t.slots.size() - 1;
        std::size_t ring[kSlotsAhead];  // slot places of the words k + 1 ... k + kSlotsAhead
        const auto fetchSlot = [&](std::size_t k) {
            ring[k % kSlotsAhead] = page.hashes[first[k]] & mask;
            __builtin_prefetch(&t.slots[ring[k % kSlotsAhead]]);
        };
        if (fetchAhead)
            for (std::size_t k = 0; k < std::min(n, kSlotsAhead); ++k) fetchSlot(k);
        for (std::size_t k = 0; k < n; ++k) {
            if (fetchAhead) {
                if (k + kEntriesAhead < n) {
                    const WordId near = t.slots[ring[(k + kEntriesAhead) % kSlotsAhead]].id;
                    if (near != kNoWord) {
                        __builtin_prefetch(&t.words[near]);
                        if (near < page.wordStamps.size()) __builtin_prefetch(&page.wordStamps[near]);
                    }
                }
                if (k + kSlotsAhead < n) fetchSlot(k + kSlotsAhead);
            }
            const std::uint32_t i = first[k];
            const WordId id = recordWord(t, page.words[i], page.hashes[i], page, link.shared);
            if (ids != nullptr) ids[k] = id;
        }
        if (underLock) underLock();
    } catch (...) {
        takeBack(t, mark, linkUndo, page);
        throw;
    }
    t.undo.clear();
}

void tokenizeAndIndex(std::string_view text, PageState& page, const StopList& stopList, WordIndex& index) {
    page.words.clear();
    page.hashes.clear();
    page.cleanUsed = 0;
    addBlockWords(text, stopList, page);
    indexPageWords(page, index);
}

const std::vector<std::string_view>& indexedWords(std::string_view text, const StopList& stopList, PageState& page) {
    page.words.clear();
    page.hashes.clear();
    page.cleanUsed = 0;
    collectWords(text, stopList, page);
    return page.words;
}

}  // namespace sitedex
