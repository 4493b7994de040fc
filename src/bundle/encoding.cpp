// The bundle's byte formats (doc/bundle-format.md): numbers, strings, word
// shard entries and page groups, written and read back.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "bundle/bundle.h"
#include "bundle/encoding_internal.h"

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

bool readField(std::string_view bytes, std::size_t& pos, std::string& out) {
    std::uint64_t n = 0;
    if (!readVarint(bytes, pos, n) || n > bytes.size() - pos) return false;
    out.assign(bytes.substr(pos, n));
    pos += n;
    return true;
}

// A word's entry in its shard: the word, the number of its pages, one byte
// k | w << 5, the titled postings (their number, then each one's place in
// the list as the difference to the previous), the byte length of the bit
// stream, then the stream: each page's gap to the previous page less one
// (the first page as is) in a Rice code with parameter k, then each page's
// weight less one in w bits. Pages of a common word lie a gap of 0 apart
// and cost a bit or two, where a byte per page made its shard the largest
// thing a query loaded.
void appendShardEntry(std::string& shard, std::string_view word, PostingBytes list, EntryScratch& s) {
    const std::uint32_t n = list.count;
    s.gaps.resize(n);
    s.weights.resize(n);
    s.titled.clear();
    const auto* in = reinterpret_cast<const unsigned char*>(list.bytes.data());
    std::uint64_t sum = 0;
    unsigned maxWeight = 1;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The list holds what WordPostings::add wrote: a varint delta, then
        // the flags byte.
        std::uint64_t delta = *in & 0x7FU;
        for (unsigned shift = 7; (*in++ & 0x80U) != 0; shift += 7) delta |= std::uint64_t{*in & 0x7FU} << shift;
        const unsigned flags = *in++;
        const auto gap = static_cast<std::uint32_t>(i == 0 ? delta : delta - 1);
        s.gaps[i] = gap;
        sum += gap;
        s.weights[i] = static_cast<std::uint8_t>(flags >> 1);
        maxWeight = std::max(maxWeight, flags >> 1);
        if ((flags & 1) != 0) s.titled.push_back(i);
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
    const auto w = static_cast<unsigned>(std::bit_width(maxWeight - 1));
    const std::uint64_t streamBytes = (best + std::uint64_t{n} * w + 7) / 8;

    appendField(shard, word);
    appendVarint(shard, n);
    shard.push_back(static_cast<char>(k | (w << 5)));
    appendVarint(shard, s.titled.size());
    std::uint32_t previous = 0;
    for (const std::uint32_t t : s.titled) {
        appendVarint(shard, t - previous);
        previous = t;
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
    if (w > 0)
        for (const std::uint8_t weight : s.weights) out.put(weight - 1U, w);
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

bool GroupBuilder::add(const GroupRecord& record) {
    storeU32(bytes_, 4 + 4 * added_++, static_cast<std::uint32_t>(bytes_.size()));
    for (const std::string_view field : {record.link, record.title, record.date, record.lang})
        appendField(bytes_, field);
    if (bytes_.size() + 1 > limit_) return false;
    if (bytes_.size() + record.blocks.size() <= limit_) {
        bytes_ += record.blocks;
        return true;
    }
    // The blocks that fit whole, and of the next as much as fits, cut at a
    // character boundary: the record stays well-formed and its text valid
    // UTF-8 wherever the page's was.
    std::size_t pos = 0;
    std::uint64_t count = 0;
    readVarint(record.blocks, pos, count);
    std::string kept;
    std::uint64_t keptBlocks = 0;
    const std::uint64_t room = limit_ - bytes_.size();
    for (std::uint64_t b = 0; b < count; ++b) {
        std::size_t at = pos;
        std::uint64_t size = 0;
        if (!readVarint(record.blocks, at, size) || size > record.blocks.size() - at) break;
        const std::string_view text = record.blocks.substr(at, size);
        // What the count, the kept blocks and this block's length take.
        const std::uint64_t overhead = kMaxVarintBytes + kept.size() + kMaxVarintBytes;
        if (overhead >= room) break;
        if (overhead + text.size() <= room) {
            appendField(kept, text);
            ++keptBlocks;
            pos = at + size;
            continue;
        }
        auto cut = static_cast<std::size_t>(room - overhead);
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        if (cut > 0) {
            appendField(kept, text.substr(0, cut));
            ++keptBlocks;
        }
        break;
    }
    appendVarint(bytes_, keptBlocks);
    bytes_ += kept;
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
        std::uint64_t n = 0;
        if (!readField(bytes, pos, word.word) || !readVarint(bytes, pos, n) || n > 8 * bytes.size() ||
            pos >= bytes.size())
            return false;
        const auto kw = static_cast<unsigned char>(bytes[pos++]);
        const unsigned k = kw & 31U;
        const unsigned w = kw >> 5;
        std::uint64_t titled = 0;
        if (!readVarint(bytes, pos, titled) || titled > n) return false;
        std::vector<bool> inTitle(n, false);
        std::uint64_t place = 0;
        for (std::uint64_t i = 0; i < titled; ++i) {
            std::uint64_t delta = 0;
            if (!readVarint(bytes, pos, delta)) return false;
            place += delta;
            if (place >= n || (i > 0 && delta == 0)) return false;
            inTitle[place] = true;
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
            word.postings.push_back(BundlePosting{static_cast<std::uint32_t>(page), 1, inTitle[i]});
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t weight = 0;
            if (!in.bits(w, weight)) return false;
            word.postings[i].weight = static_cast<std::uint8_t>(weight + 1);
        }
    }
    return true;
}

bool readGroup(std::string_view bytes, std::vector<BundlePage>& out) {
    if (bytes.size() < 4) return false;
    const std::uint32_t n = loadU32(bytes, 0);
    if (bytes.size() < 4 + 4 * (std::size_t{n} + 1)) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t pos = loadU32(bytes, 4 + 4 * i);
        const std::size_t end = loadU32(bytes, 4 + 4 * (i + 1));
        if (pos > end || end > bytes.size()) return false;
        const std::string_view record = bytes.substr(0, end);
        BundlePage& page = out.emplace_back();
        std::uint64_t blocks = 0;
        if (!readField(record, pos, page.link) || !readField(record, pos, page.title) ||
            !readField(record, pos, page.date) || !readField(record, pos, page.lang) ||
            !readVarint(record, pos, blocks) || blocks > record.size())
            return false;
        for (std::uint64_t b = 0; b < blocks; ++b)
            if (!readField(record, pos, page.blocks.emplace_back())) return false;
        if (pos != end) return false;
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
