// The bundle's byte formats (doc/bundle-format.md): numbers, strings, word
// shard entries and page groups, written and read back.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "bundle/bundle.h"
#include "bundle/encoding_internal.h"
#include "bundle/postings_internal.h"

namespace sitedex {
namespace {

void appendU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void storeU32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t loadU32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Bits stored least significant first, as a shard's posting stream holds
// them, through a pointer into room made beforehand: the stream's length is
// known before it is written, and a posting costs a few instructions.
class BitWriter {
public:
    explicit BitWriter(char* out) : out_(out) {}
    // `bits` at most 32.
    void put(std::uint64_t value, unsigned bits) {
        acc_ |= (value & ((std::uint64_t{1} << bits) - 1)) << used_;
        used_ += bits;
        if (used_ >= 32) {
            const auto low = static_cast<std::uint32_t>(acc_);
            for (int i = 0; i < 4; ++i) out_[i] = static_cast<char>((low >> (8 * i)) & 0xFF);
            out_ += 4;
            acc_ >>= 32;
            used_ -= 32;
        }
    }
    // `q` one bits and a zero bit.
    void unary(std::uint64_t q) {
        for (; q >= 32; q -= 32) put(0xFFFFFFFF, 32);
        put((std::uint64_t{1} << q) - 1, static_cast<unsigned>(q) + 1);
    }
    // Stores what is left.
    void flush() {
        for (; used_ > 0; used_ = used_ > 8 ? used_ - 8 : 0) {
            *out_++ = static_cast<char>(acc_ & 0xFF);
            acc_ >>= 8;
        }
    }

private:
    char* out_;
    std::uint64_t acc_ = 0;
    unsigned used_ = 0;
};

// Bits of a Rice code with parameter k for all of `gaps`.
std::uint64_t riceBits(const std::vector<std::uint32_t>& gaps, unsigned k) {
    std::uint64_t bits = std::uint64_t{k + 1} * gaps.size();
    for (const std::uint32_t g : gaps) bits += g >> k;
    return bits;
}

}  // namespace

void appendField(std::string& out, std::string_view s) {
    appendVarint(out, s.size());
    out.append(s);
}

bool readFieldView(std::string_view bytes, std::size_t& pos, std::string_view& out) {
    std::uint64_t n = 0;
    if (!readVarint(bytes, pos, n) || n > bytes.size() - pos) return false;
    out = bytes.substr(pos, n);
    pos += n;
    return true;
}

bool readField(std::string_view bytes, std::size_t& pos, std::string& out) {
    std::string_view view;
    if (!readFieldView(bytes, pos, view)) return false;
    out.assign(view);
    return true;
}

// A word's entry in its shard (doc/bundle-format.md, "Word shard"). Pages
// of a common word lie a gap of 0 apart and cost a bit or two, where a byte
// per page made its shard the largest thing a query loaded; a count takes
// as many bits as the entry's largest needs, none where every one is 0.
void appendShardEntry(std::string& shard, std::string_view word, PostingBytes list, const PageLengths& lengths,
                      EntryScratch& s) {
    const std::uint32_t n = list.count;
    s.gaps.resize(n);
    s.pages.resize(n);
    s.low.resize(n);
    s.high.resize(n);
    s.titled.clear();
    const auto* in = reinterpret_cast<const unsigned char*>(list.bytes.data());
    std::uint64_t sum = 0;
    std::uint64_t page = 0;
    unsigned maxText = 0, maxHeading = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The list holds what WordPostings::add wrote: a varint delta, then
        // the two bytes of fields.
        std::uint64_t delta = *in & 0x7FU;
        for (unsigned shift = 7; (*in++ & 0x80U) != 0; shift += 7) delta |= std::uint64_t{*in & 0x7FU} << shift;
        page += delta;
        const auto gap = static_cast<std::uint32_t>(i == 0 ? delta : delta - 1);
        s.gaps[i] = gap;
        s.pages[i] = static_cast<std::uint32_t>(page);
        sum += gap;
        s.low[i] = *in++;
        s.high[i] = *in++;
        maxText = std::max(maxText, s.low[i] & 15U);
        maxHeading = std::max(maxHeading, unsigned{s.low[i]} >> 4);
        if ((s.high[i] >> 4) != kNotInTitle) s.titled.push_back(i);
    }
    // The best k lies near log2 of the mean gap (times ln 2, for gaps spread
    // geometrically); its neighbours are tried for lists that are not.
    const double mean = n > 0 ? static_cast<double>(sum) / n : 0.0;
    const int guess = mean * 0.69 >= 1.0 ? static_cast<int>(std::floor(std::log2(mean * 0.69))) : 0;
    unsigned k = 0;
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    for (int c = std::max(0, guess - 2); c <= std::min(31, guess + 2); ++c) {
        const std::uint64_t bits = riceBits(s.gaps, static_cast<unsigned>(c));
        if (bits < best) {
            best = bits;
            k = static_cast<unsigned>(c);
        }
    }
    const auto t = static_cast<unsigned>(std::bit_width(maxText));
    const auto h = static_cast<unsigned>(std::bit_width(maxHeading));
    // Length buckets as the difference to the entry's least, in as many
    // bits as the largest difference needs: a term's pages are mostly of
    // about one length.
    const auto bucketOf = [&](std::uint32_t p) -> unsigned {
        return p < lengths.textBucket.size() ? lengths.textBucket[p] : 0;
    };
    unsigned least = 15, most = 0;
    for (const std::uint32_t p : s.pages) {
        least = std::min(least, bucketOf(p));
        most = std::max(most, bucketOf(p));
    }
    if (n == 0) least = 0;
    const auto l = static_cast<unsigned>(std::bit_width(most - std::min(most, least)));
    const std::uint64_t streamBytes = (best + 4 + std::uint64_t{n} * (t + h + l + 3) + 7) / 8;

    appendField(shard, word);
    appendVarint(shard, n);
    appendVarint(shard, k | t << 5 | h << 8 | l << 10);
    appendVarint(shard, s.titled.size());
    std::uint32_t previous = 0;
    for (const std::uint32_t i : s.titled) {
        appendVarint(shard, i - previous);
        previous = i;
        const unsigned titleWords = s.pages[i] < lengths.titleWords.size() ? lengths.titleWords[s.pages[i]] : 0;
        shard.push_back(static_cast<char>((s.high[i] >> 4) | std::min(titleWords, 14U) << 4));
    }
    appendVarint(shard, streamBytes);
    const std::size_t start = shard.size();
    shard.resize(start + streamBytes);
    // 4-byte stores only of whole 32 bits: the writer stays within the room.
    BitWriter out(shard.data() + start);
    for (const std::uint32_t g : s.gaps) {
        const std::uint64_t q = g >> k;
        if (q + 1 + k <= 32) {  // most gaps: the code in one store
            out.put((((std::uint64_t{g} & ((std::uint64_t{1} << k) - 1)) << (q + 1)) | ((std::uint64_t{1} << q) - 1)),
                    static_cast<unsigned>(q + 1 + k));
        } else {
            out.unary(q);
            out.put(g, k);
        }
    }
    if (t > 0)
        for (const std::uint8_t low : s.low) out.put(low & 15U, t);
    if (h > 0)
        for (const std::uint8_t low : s.low) out.put(low >> 4, h);
    out.put(least, 4);
    if (l > 0)
        for (const std::uint32_t p : s.pages) out.put(bucketOf(p) - least, l);
    for (const std::uint8_t high : s.high) out.put(high & 7U, 3);
    out.flush();
}

// The shortest prefix of `word` that sorts after `previous` in byte order
// (`word` sorts after it), ended at a character boundary so that the
// manifest holds whole UTF-8 characters.
std::string_view separatorKey(std::string_view previous, std::string_view word) {
    std::size_t n = 0;
    while (n < previous.size() && n < word.size() && previous[n] == word[n]) ++n;
    ++n;
    while (n < word.size() && (static_cast<unsigned char>(word[n]) & 0xC0) == 0x80) ++n;
    return word.substr(0, n);
}

// ---- page groups ------------------------------------------------------------

void GroupBuilder::start(std::size_t pages) {
    bytes_.clear();
    pages_ = pages;
    added_ = 0;
    appendU32(bytes_, static_cast<std::uint32_t>(pages));
    bytes_.resize(4 + 4 * (pages + 1));
}

namespace {

// A record's headings and blocks as its deflated part holds them: the
// number of headings, each as the difference of its block to the previous
// heading's, its offset (within the previous heading's block the
// difference to its offset), its text and its anchor; then
// the blocks as the store keeps them. A heading out of document order is
// left out: the differences never go below zero.
void appendRecordBody(std::string& out, std::span<const PageHeading> headings, std::string_view blocks) {
    const auto inOrder = [](const PageHeading& previous, const PageHeading& h) {
        return h.block > previous.block || (h.block == previous.block && h.offset >= previous.offset);
    };
    std::size_t count = 0;
    PageHeading last;
    for (const PageHeading& h : headings)
        if (inOrder(last, h)) {
            ++count;
            last = h;
        }
    appendVarint(out, count);
    last = PageHeading{};
    for (const PageHeading& h : headings) {
        if (!inOrder(last, h)) continue;
        appendVarint(out, h.block - last.block);
        appendVarint(out, h.block == last.block ? h.offset - last.offset : h.offset);
        appendField(out, h.text);
        appendField(out, h.anchor);
        last = h;
    }
    out += blocks;
}

// The blocks that fit in `room` bytes of their encoding whole, and of the
// next as much as fits, cut at a character boundary, into `kept` (their
// number, then the texts); `sizes` gets each kept block's text length. The
// text stays valid UTF-8 wherever the page's was.
void cutBlocks(std::string_view blocks, std::uint64_t room, std::string& kept, std::vector<std::size_t>& sizes) {
    std::size_t pos = 0;
    std::uint64_t count = 0;
    readVarint(blocks, pos, count);
    std::string texts;
    sizes.clear();
    for (std::uint64_t b = 0; b < count; ++b) {
        std::size_t at = pos;
        std::uint64_t size = 0;
        if (!readVarint(blocks, at, size) || size > blocks.size() - at) break;
        const std::string_view text = blocks.substr(at, size);
        // What the count, the kept blocks and this block's length take.
        const std::uint64_t overhead = kMaxVarintBytes + texts.size() + kMaxVarintBytes;
        if (overhead >= room) break;
        if (overhead + text.size() <= room) {
            appendField(texts, text);
            sizes.push_back(text.size());
            pos = at + size;
            continue;
        }
        auto cut = static_cast<std::size_t>(room - overhead);
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        if (cut > 0) {
            appendField(texts, text.substr(0, cut));
            sizes.push_back(cut);
        }
        break;
    }
    kept.clear();
    appendVarint(kept, sizes.size());
    kept += texts;
}

}  // namespace

bool GroupBuilder::add(const GroupRecord& record) {
    storeU32(bytes_, 4 + 4 * added_++, static_cast<std::uint32_t>(bytes_.size()));
    const std::uint64_t room = limit_ > bytes_.size() ? limit_ - bytes_.size() : 0;
    body_.clear();
    for (const std::string_view field : {record.link, record.title, record.date, record.lang})
        appendField(body_, field);
    const std::size_t fieldBytes = body_.size();
    appendRecordBody(body_, record.headings, record.blocks);
    if (deflater_.bound(body_.size()) > room) {
        // The most bytes whose deflated bound fits: the fields and headings
        // as they are, and of the text what the rest leaves room for.
        std::uint64_t bodyRoom = room;
        while (bodyRoom > 0 && deflater_.bound(bodyRoom) > room)
            bodyRoom -= std::min<std::uint64_t>(bodyRoom, deflater_.bound(bodyRoom) - room);
        const std::size_t headingBytes = body_.size() - record.blocks.size();
        cutBlocks(record.blocks, bodyRoom > headingBytes ? bodyRoom - headingBytes : 0, kept_, keptSizes_);
        // The headings within the text kept.
        keptHeadings_.clear();
        for (const PageHeading& h : record.headings)
            if (h.block < keptSizes_.size() && h.offset <= keptSizes_[h.block] &&
                h.text.size() <= keptSizes_[h.block] - h.offset)
                keptHeadings_.push_back(h);
        body_.resize(fieldBytes);
        appendRecordBody(body_, keptHeadings_, kept_);
        if (deflater_.bound(body_.size()) > room) return false;
    }
    deflater_.deflate(body_, bytes_);
    return true;
}

std::string_view GroupBuilder::finish() {
    storeU32(bytes_, 4 + 4 * pages_, static_cast<std::uint32_t>(bytes_.size()));
    return bytes_;
}

void appendRecordSpans(std::string& table, std::string_view group) {
    const std::uint32_t n = loadU32(group, 0);
    appendVarint(table, loadU32(group, 4));
    for (std::uint32_t i = 0; i < n; ++i)
        appendVarint(table, loadU32(group, 4 + 4 * (i + 1)) - loadU32(group, 4 + 4 * i));
}

// ---- reading ----------------------------------------------------------------

namespace {

// Reads bits least significant first from bytes [pos, end).
class BitReader {
public:
    BitReader(std::string_view bytes, std::size_t pos, std::size_t end) : bytes_(bytes), pos_(pos), end_(end) {}
    bool bit(unsigned& b) {
        if (pos_ >= end_) return false;
        b = (static_cast<unsigned char>(bytes_[pos_]) >> used_) & 1U;
        if (++used_ == 8) {
            used_ = 0;
            ++pos_;
        }
        return true;
    }
    bool bits(unsigned n, std::uint64_t& v) {
        v = 0;
        for (unsigned i = 0; i < n; ++i) {
            unsigned b = 0;
            if (!bit(b)) return false;
            v |= std::uint64_t{b} << i;
        }
        return true;
    }

private:
    std::string_view bytes_;
    std::size_t pos_;
    std::size_t end_;
    unsigned used_ = 0;
};

}  // namespace

bool readShard(std::string_view bytes, std::vector<BundleWord>& out) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        BundleWord& word = out.emplace_back();
        std::uint64_t n = 0, widths = 0;
        if (!readField(bytes, pos, word.word) || !readVarint(bytes, pos, n) || n > 8 * bytes.size() ||
            !readVarint(bytes, pos, widths))
            return false;
        const unsigned k = widths & 31U;
        const unsigned t = (widths >> 5) & 7U;
        const unsigned h = (widths >> 8) & 3U;
        const unsigned l = (widths >> 10) & 7U;
        if ((widths >> 13) != 0 || t > 4 || h > 2 || l > 4) return false;
        std::uint64_t titled = 0;
        if (!readVarint(bytes, pos, titled) || titled > n) return false;
        word.postings.resize(n);
        std::uint64_t place = 0;
        for (std::uint64_t i = 0; i < titled; ++i) {
            std::uint64_t delta = 0;
            if (!readVarint(bytes, pos, delta) || pos >= bytes.size()) return false;
            place += delta;
            if (place >= n || (i > 0 && delta == 0)) return false;
            const auto shape = static_cast<unsigned char>(bytes[pos++]);
            if ((shape & 15U) == kNotInTitle || (shape >> 4) == 15) return false;
            BundlePosting& p = word.postings[place];
            p.inTitle = true;
            p.titlePlace = shape & 15U;
            p.titleWords = shape >> 4;
        }
        std::uint64_t size = 0;
        if (!readVarint(bytes, pos, size) || size > bytes.size() - pos) return false;
        BitReader in(bytes, pos, pos + size);
        pos += size;
        std::uint64_t page = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t q = 0;
            for (unsigned b = 0;; ++q) {
                if (!in.bit(b)) return false;
                if (b == 0) break;
            }
            std::uint64_t r = 0;
            if (!in.bits(k, r)) return false;
            page += (q << k) + r + (i == 0 ? 0 : 1);
            if (page > UINT32_MAX) return false;
            word.postings[i].page = static_cast<std::uint32_t>(page);
        }
        const auto column = [&](unsigned bits, auto field) {
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint64_t v = 0;
                if (!in.bits(bits, v)) return false;
                word.postings[i].*field = static_cast<std::uint8_t>(v);
            }
            return true;
        };
        std::uint64_t least = 0;
        if (!column(t, &BundlePosting::text) || !column(h, &BundlePosting::heading) || !in.bits(4, least) ||
            !column(l, &BundlePosting::lengthBucket) || !column(3, &BundlePosting::position))
            return false;
        for (BundlePosting& p : word.postings) {
            if (least + p.lengthBucket > 15) return false;
            p.lengthBucket = static_cast<std::uint8_t>(least + p.lengthBucket);
        }
    }
    return true;
}

namespace {
// A heading's block and offset as a record holds them, read back.
struct Place {
    std::uint64_t block = 0, offset = 0;
};
}  // namespace

bool readGroup(std::string_view bytes, std::vector<BundlePage>& out) {
    if (bytes.size() < 4) return false;
    const std::uint32_t n = loadU32(bytes, 0);
    if (bytes.size() < 4 + 4 * (std::size_t{n} + 1)) return false;
    std::string body;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t pos = loadU32(bytes, 4 + 4 * i);
        const std::size_t end = loadU32(bytes, 4 + 4 * (i + 1));
        if (pos > end || end > bytes.size()) return false;
        BundlePage& page = out.emplace_back();
        if (!inflateRaw(bytes.substr(pos, end - pos), kRecordBodyBytes, body)) return false;
        std::uint64_t headings = 0, blocks = 0;
        pos = 0;
        if (!readField(body, pos, page.link) || !readField(body, pos, page.title) || !readField(body, pos, page.date) ||
            !readField(body, pos, page.lang) || !readVarint(body, pos, headings) || headings > body.size())
            return false;
        Place last;
        for (std::uint64_t h = 0; h < headings; ++h) {
            Place p;
            BundleHeading& heading = page.headings.emplace_back();
            if (!readVarint(body, pos, p.block) || !readVarint(body, pos, p.offset) ||
                !readField(body, pos, heading.text) || !readField(body, pos, heading.anchor) ||
                p.block > UINT32_MAX - last.block)
                return false;
            p.block += last.block;
            if (p.block == last.block) {
                if (p.offset > UINT32_MAX - last.offset) return false;
                p.offset += last.offset;
            }
            heading.block = static_cast<std::uint32_t>(p.block);
            heading.offset = static_cast<std::uint32_t>(p.offset);
            last = p;
        }
        if (!readVarint(body, pos, blocks) || blocks > body.size()) return false;
        for (std::uint64_t b = 0; b < blocks; ++b)
            if (!readField(body, pos, page.blocks.emplace_back())) return false;
        if (pos != body.size()) return false;
        // Each heading's text is its block's at its offset.
        for (const BundleHeading& h : page.headings) {
            if (h.block >= page.blocks.size()) return false;
            const std::string_view text = page.blocks[h.block];
            if (h.offset > text.size() || text.substr(h.offset, h.text.size()) != h.text) return false;
        }
    }
    return true;
}

bool readRecordTable(std::string_view bytes, std::size_t pages, std::size_t groupPages, std::vector<RecordSpan>& out) {
    std::size_t pos = 0;
    for (std::size_t first = 0; first < pages; first += groupPages) {
        std::uint64_t at = 0;
        if (!readVarint(bytes, pos, at)) return false;
        for (std::size_t p = first; p < std::min(pages, first + groupPages); ++p) {
            std::uint64_t size = 0;
            if (!readVarint(bytes, pos, size) || size > UINT32_MAX - at) return false;
            out.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + size)});
            at += size;
        }
    }
    return pos == bytes.size();
}

}  // namespace sitedex
