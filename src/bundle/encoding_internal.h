#pragma once
// The bundle's byte formats (doc/bundle-format.md): numbers and strings, a
// word's entry in its shard, a page group and the manifest's shard keys.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/deflate_internal.h"

namespace sitedex {

// LEB128, the bundle's way of writing a number: seven bits a byte, low
// bits first, the top bit set on every byte but the last. Inline: the
// bundle writes millions of them, most of one byte.
inline constexpr std::size_t kMaxVarintBytes = 10;
// Writes `v` at `p`, which has room for kMaxVarintBytes; returns the end.
inline char* writeVarint(char* p, std::uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}
inline void appendVarint(std::string& out, std::uint64_t v) {
    if (v < 0x80) {
        out.push_back(static_cast<char>(v));
        return;
    }
    char bytes[kMaxVarintBytes];
    out.append(bytes, static_cast<std::size_t>(writeVarint(bytes, v) - bytes));
}
// An unsigned LEB128 number at `pos`; advances `pos`. False when cut off.
// Inline: the store reads a page's counts, two numbers a word, with it.
inline bool readVarint(std::string_view bytes, std::size_t& pos, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos >= bytes.size()) return false;
        const auto b = static_cast<unsigned char>(bytes[pos++]);
        value |= std::uint64_t{b & 0x7Fu} << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}
// A string as the bundle writes one: its byte length as a varint, then the bytes.
void appendField(std::string& out, std::string_view s);
// The string at `pos`; advances `pos`. False when cut off.
bool readField(std::string_view bytes, std::size_t& pos, std::string& out);
// The same as a view into `bytes`.
bool readFieldView(std::string_view bytes, std::size_t& pos, std::string_view& out);

// ---- word shards --------------------------------------------------------

// A word's postings as the writer gathers them before its shard: per page,
// in page order, the page id's difference to the previous one (a varint)
// and two bytes of PostingFields (postings_internal.h): text | heading << 4,
// then position | titlePlace << 4.
struct PostingBytes {
    std::string_view bytes;
    std::uint32_t count;
};

// What a shard entry stores of each of its pages beside the term's own
// counts, by page id: the bucket of its text length (lengthBucket) and its
// title's length in words (up to 14).
struct PageLengths {
    std::span<const std::uint8_t> textBucket;
    std::span<const std::uint8_t> titleWords;
};

// Scratch of appendShardEntry, reused from word to word.
struct EntryScratch {
    std::vector<std::uint32_t> gaps;
    std::vector<std::uint32_t> pages;
    std::vector<std::uint8_t> low, high;
    std::vector<std::uint32_t> titled;
};

// Appends the word's entry to its shard: the word, its page count, the
// widths `k | t << 5 | h << 8 | l << 10`, the titled postings with their
// title places and lengths, then the bit stream of the page gaps (Rice code
// k), text counts (t bits), heading counts (h bits), the least length
// bucket (4 bits) and each page's bucket less it (l bits), first place
// buckets (3 bits each).
void appendShardEntry(std::string& shard, std::string_view word, PostingBytes list, const PageLengths& lengths,
                      EntryScratch& s);

// The shortest prefix of `word` that sorts after `previous` in byte order
// (`word` sorts after it), ended at a character boundary so that the
// manifest holds whole UTF-8 characters.
std::string_view separatorKey(std::string_view previous, std::string_view word);

// ---- page groups --------------------------------------------------------

// A heading of a content block as the page store and the page group keep
// it (the scan's BlockHeading, with its block).
struct PageHeading {
    std::uint32_t block = 0;   // the block's place among the page's blocks
    std::uint32_t offset = 0;  // where the text starts in the block's text, in bytes
    std::string_view text;     // as the block's text holds it, cut to kHeadingTextBytes
    std::string_view anchor;   // empty when none
};

// A page's record as its group holds it.
struct GroupRecord {
    std::string_view link, title, date, lang;
    // The blocks as the store keeps them: their number, then each block's
    // text as a field.
    std::string_view blocks;
    // In document order, each within its block's text.
    std::span<const PageHeading> headings;
};

// What a record inflates to at most: a page's fields, text and headings
// within their bounds, with their lengths, stay far below it.
inline constexpr std::size_t kRecordBodyBytes = std::size_t{2} << 20;

// A page group being built: a little-endian u32 page count, the u32 offset
// of each record and of the end, then the records, each one deflate stream
// of its link, title, date and language, its headings and its blocks. Offsets are 32
// bits, so a group stays below `limit` bytes (4 GiB less one at most): a
// record that would pass it keeps only as much of its block text (and the
// headings in it) as fits.
class GroupBuilder {
public:
    static constexpr std::uint64_t kMaxBytes = UINT32_MAX;
    explicit GroupBuilder(std::uint64_t limit = kMaxBytes) : limit_(limit) {}
    // Starts a group of `pages` records.
    void start(std::size_t pages);
    // Adds the next record; false when not even its fields before the
    // blocks fit below the limit (the group is then unusable).
    bool add(const GroupRecord& record);
    // The group once every record is in.
    std::string_view finish();

private:
    std::uint64_t limit_;
    std::string bytes_;
    std::size_t pages_ = 0;
    std::size_t added_ = 0;
    std::string body_;  // scratch: a record before it is deflated
    std::string kept_;  // scratch: the blocks of a record cut to fit
    std::vector<std::size_t> keptSizes_;
    std::vector<PageHeading> keptHeadings_;
    Deflater deflater_;
};

// Appends a finished group's entry to the record table (the file a reader
// fetches with the first shards, so that each record of the first hits
// takes one range request, without its group's offsets first): the
// group's first record offset, then each record's byte length, as varints.
void appendRecordSpans(std::string& table, std::string_view group);

}  // namespace sitedex
