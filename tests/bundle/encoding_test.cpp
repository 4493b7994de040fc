// The bundle's bounds, one table each: language tags, titles, words for
// prefix search, page groups under a (small, injected) offset limit, the
// record table beside them, and the file names read from an earlier manifest (doc/bundle-format.md,
// "Bounds" and "Files").
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "bundle/bundle.h"
#include "bundle/deflate_internal.h"
#include "bundle/encoding_internal.h"
#include "bundle/files_internal.h"
#include "bundle/page_text_internal.h"
#include "bundle/postings_internal.h"

namespace {

using namespace sitedex;

TEST(PageText, LanguageTagsKeptOnlyInTheirShape) {
    const struct {
        std::string in;
        std::string want;
    } cases[] = {
        {"de", "de"},
        {"de-DE", "de-DE"},
        {"zh-Hant-TW", "zh-Hant-TW"},
        {"sr-Latn-RS-u-nu-latn", "sr-Latn-RS-u-nu-latn"},
        {"x-klingon", "x-klingon"},
        {"", ""},
        {"-de", ""},
        {"de-", ""},
        {"de--at", ""},
        {"1de", ""},    // a primary subtag of letters only
        {"de_DE", ""},  // the separator is '-'
        {"de at", ""},
        {"deutschland-de", ""},  // a subtag of more than 8
        {"\"><script>", ""},
        {"aaaaaaaa-aaaaaaaa-aaaaaaaa-aaaaaaaa", "aaaaaaaa-aaaaaaaa-aaaaaaaa-aaaaaaaa"},  // 35 bytes
        {"de-" + std::string(33, 'a'), ""},                                              // 36 bytes
        {std::string(2'000'000, 'd'), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, languageTag(c.in)) << c.in.substr(0, 40);
}

TEST(PageText, TitlesAndWordsCutAtCharacters) {
    const std::string umlauts(300, 'x');
    std::string mixed;
    for (int i = 0; i < 250; ++i) mixed += "ä";
    EXPECT_EQ(std::string(200, 'x'), capTitle(umlauts));
    std::string want;
    for (int i = 0; i < 200; ++i) want += "ä";
    EXPECT_EQ(want, capTitle(mixed));
    EXPECT_EQ("kurz", capTitle("kurz"));
    // Words: 64 bytes at most, never half a character.
    EXPECT_EQ(std::string(64, 'a'), prefixWord(std::string(100, 'a')));
    EXPECT_EQ(std::string(63, 'a'), prefixWord(std::string(63, 'a') + "ä" + "b"));
    EXPECT_EQ(std::string(62, 'a') + "ä", prefixWord(std::string(62, 'a') + "äb"));
    EXPECT_EQ("wort", prefixWord("wort"));
    // A long <title> keeps its beginning and its end (the site name).
    const std::string title = std::string(5000, 't') + " – Mein Blog";
    const std::string kept = keptTitle(title);
    EXPECT_LE(kept.size(), kTitleHeadBytes + kTitleTailBytes);
    EXPECT_TRUE(kept.starts_with(std::string(kTitleHeadBytes, 't')));
    EXPECT_TRUE(kept.ends_with(" – Mein Blog"));
    EXPECT_EQ("Titel – Blog", keptTitle("Titel – Blog"));
}

// Text that deflate cannot shrink much: letters of a fixed pseudo-random
// sequence.
std::string scrambled(std::size_t n, std::uint32_t seed) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out.push_back(static_cast<char>('a' + (seed >> 16) % 26));
    }
    return out;
}

std::string blocksOf(const std::vector<std::string>& texts) {
    std::string out;
    appendVarint(out, texts.size());
    for (const std::string& t : texts) appendField(out, t);
    return out;
}

// Records are written by one library (libdeflate) and read by another
// (zlib, as the browser's inflater is yet another): every stream inflates
// to its input, within the bound the group's cut relies on, appended after
// what the output held, with one compressor reused across records of every
// kind (stored blocks for text that does not shrink, a long run, none).
TEST(Deflate, StreamsInflateToTheirInputWithinTheBound) {
    std::string repeated;
    for (int i = 0; i < 400; ++i) repeated += "Der Garten im Regen, die Rosen im Garten. ";
    const std::string inputs[] = {
        "",
        "a",
        "ö",
        std::string(70000, 'x'),
        scrambled(100, 3),
        scrambled(16384, 4),
        scrambled(70000, 5),
        repeated,
        repeated + scrambled(5000, 6) + repeated,
    };
    Deflater deflater;
    for (const std::string& in : inputs) {
        SCOPED_TRACE(in.size());
        std::string out = "prefix";
        deflater.deflate(in, out);
        ASSERT_TRUE(out.starts_with("prefix"));
        const std::string_view stream = std::string_view(out).substr(6);
        EXPECT_LE(stream.size(), deflater.bound(in.size()));
        std::string back;
        ASSERT_TRUE(inflateRaw(stream, in.size(), back));
        EXPECT_EQ(in, back);
        // The stream cut short is refused, and so is a limit one byte
        // short of what it holds.
        EXPECT_FALSE(inflateRaw(stream.substr(0, stream.size() - 1), in.size(), back));
        if (in.empty()) continue;
        EXPECT_FALSE(inflateRaw(stream, in.size() - 1, back));
    }
}

// Offsets are 32 bits: a group never passes its limit, whatever its pages'
// texts. With limits of a few hundred bytes the cut shows without 4 GiB:
// every limit from too small for the second page's fields to enough for
// all, so that cuts fall in every place, inside a character too.
TEST(PageGroup, StaysBelowItsOffsetLimit) {
    const std::string small = blocksOf({"eins zwei"});
    const std::string large = blocksOf({scrambled(150, 1), "ö" + scrambled(300, 2), "drei"});
    const std::vector<std::string> texts = {scrambled(150, 1), "ö" + scrambled(300, 2), "drei"};
    // In the large page: a heading in its first block, one at the start of
    // its second (on the two-byte ö), one in its third.
    const std::vector<PageHeading> headings = {
        {0, 10, std::string_view(texts[0]).substr(10, 3), "a"}, {1, 0, "ö", "b"}, {2, 0, "drei", ""}};
    std::size_t cuts = 0, fitted = 0;
    for (std::uint64_t limit = 30; limit <= 1000; ++limit) {
        SCOPED_TRACE(limit);
        GroupBuilder group(limit);
        group.start(2);
        bool fits = group.add(GroupRecord{"/p/0", "Titel", "2024-01", "de", small, {}});
        fits = fits && group.add(GroupRecord{"/p/1", "Titel", "2024-01", "de", large, headings});
        if (!fits) {
            // Only where not even the fields and an empty text fit.
            EXPECT_LT(limit, 120u);
            continue;
        }
        ++fitted;
        const std::string bytes(group.finish());
        EXPECT_LE(bytes.size(), limit);
        std::vector<BundlePage> read;
        ASSERT_TRUE(readGroup(bytes, read));
        ASSERT_EQ(2u, read.size());
        EXPECT_EQ(std::vector<std::string>{"eins zwei"}, read[0].blocks);
        const BundlePage& page = read[1];
        EXPECT_EQ("/p/1", page.link);
        ASSERT_LE(page.blocks.size(), texts.size());
        // What is kept is the page's text from its start, whole characters,
        // and the headings that lie in it.
        std::size_t keptBytes = 0;
        for (std::size_t b = 0; b < page.blocks.size(); ++b) {
            const std::string& kept = page.blocks[b];
            keptBytes += kept.size();
            EXPECT_TRUE(texts[b].starts_with(kept));
            if (kept.size() < texts[b].size()) {
                EXPECT_NE(0x80, static_cast<unsigned char>(texts[b][kept.size()]) & 0xC0) << "cut in a character";
            }
        }
        std::size_t within = 0;
        for (const PageHeading& h : headings)
            within += h.block < page.blocks.size() && h.offset + h.text.size() <= page.blocks[h.block].size();
        EXPECT_EQ(within, page.headings.size());
        if (keptBytes < 454) ++cuts;
    }
    EXPECT_GT(cuts, 100u);
    EXPECT_GT(fitted, cuts);
}

// A record reads back as it was given: its headings (each its block,
// offset, text and anchor) and its blocks; headings out of document order
// are left out rather than written as negative steps.
TEST(PageGroup, RecordsReadBackWithTheirHeadings) {
    const std::vector<std::string> texts = {"Einleitung Text", "", "Kapitel eins Mitte Kapitel zwei Ende", "ß Ende"};
    const struct {
        const char* name;
        std::vector<PageHeading> headings;
        std::vector<std::string> expected;  // "block offset text #anchor"
    } cases[] = {
        {"none", {}, {}},
        {"in several blocks, each offset counted in its block",
         {{0, 0, "Einleitung", "intro"},
          {2, 0, "Kapitel eins", ""},
          {2, 19, "Kapitel zwei", "method.push"},
          {3, 0, "ß", "ß"}},
         {"0 0 Einleitung #intro", "2 0 Kapitel eins #", "2 19 Kapitel zwei #method.push", "3 0 ß #ß"}},
        {"a heading at a block's end, and one of no text",
         {{0, 15, "", "leer"}, {3, 3, "Ende", ""}},
         {"0 15  #leer", "3 3 Ende #"}},
        {"out of order",
         {{2, 19, "Kapitel zwei", "b"}, {2, 0, "Kapitel eins", "a"}, {0, 0, "Einleitung", ""}},
         {"2 19 Kapitel zwei #b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GroupBuilder group;
        group.start(1);
        ASSERT_TRUE(group.add(GroupRecord{"/a", "A", "", "de", blocksOf(texts), c.headings}));
        std::vector<BundlePage> read;
        ASSERT_TRUE(readGroup(group.finish(), read));
        ASSERT_EQ(1u, read.size());
        EXPECT_EQ(texts, read[0].blocks);
        std::vector<std::string> got;
        for (const BundleHeading& h : read[0].headings)
            got.push_back(std::to_string(h.block) + " " + std::to_string(h.offset) + " " + h.text + " #" + h.anchor);
        EXPECT_EQ(c.expected, got);
    }
}

// A group whose record is damaged is refused, never read past its bytes: a
// deflated part cut off, followed by other bytes, or whose headings lie
// outside their blocks.
TEST(PageGroup, DamagedRecordsAreRefused) {
    const auto groupOf = [](std::string_view after, bool deflated) {
        std::string body;
        for (const char* field : {"/a", "A", "", "de"}) appendField(body, field);
        body += after;
        std::string record;
        if (deflated) {
            Deflater deflater;
            deflater.deflate(body, record);
        } else {
            record = body;
        }
        std::string bytes;
        for (const std::uint32_t v : {1u, 12u, static_cast<std::uint32_t>(12 + record.size())})
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return bytes + record;
    };
    const std::string blocks = blocksOf({"Kapitel"});
    // One heading: its block, offset and text.
    const auto headingOf = [&](std::uint64_t block, std::uint64_t offset, std::string_view text) {
        std::string h;
        appendVarint(h, 1);
        appendVarint(h, block);
        appendVarint(h, offset);
        appendField(h, text);
        appendField(h, "");
        return h;
    };
    std::string whole = groupOf(headingOf(0, 0, "Kapitel") + blocks, true);
    std::vector<BundlePage> read;
    ASSERT_TRUE(readGroup(whole, read));
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not deflated", groupOf(std::string(1, '\0') + blocks, false)},
        {"cut off", whole.substr(0, whole.size() - 2)},
        {"a heading past its block's text", groupOf(headingOf(0, 1, "Kapitel") + blocks, true)},
        {"a heading that is not its block's text", groupOf(headingOf(0, 0, "Kapital") + blocks, true)},
        {"a heading in a block there is not", groupOf(headingOf(1, 0, "K") + blocks, true)},
        {"bytes after the blocks", groupOf(headingOf(0, 0, "Kapitel") + blocks + "x", true)},
        {"more than a record holds",
         groupOf(std::string(1, '\0') + blocksOf({std::string(kRecordBodyBytes, 'a')}), true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        read.clear();
        EXPECT_FALSE(readGroup(c.bytes, read));
    }
}

PostingFields fields(unsigned text, unsigned heading = 0, unsigned titlePlace = kNotInTitle,
                     unsigned position = kFarPosition) {
    return {static_cast<std::uint8_t>(text), static_cast<std::uint8_t>(heading), static_cast<std::uint8_t>(titlePlace),
            static_cast<std::uint8_t>(position)};
}

using PostingRow = std::tuple<std::uint32_t, int, int, int, int, bool, int, int>;
std::vector<PostingRow> rows(const BundleWord& word) {
    std::vector<PostingRow> got;
    for (const BundlePosting& p : word.postings)
        got.emplace_back(p.page, p.text, p.heading, p.lengthBucket, p.position, p.inTitle, p.titlePlace, p.titleWords);
    return got;
}

// The record table gives each record the span its group's offsets give it,
// over groups of several sizes (the last one short, one record cut to fit);
// a table cut off, too long or passing 32 bits is refused.
TEST(RecordTable, SpansAreTheGroupsOffsets) {
    constexpr std::size_t kPages = 7;
    constexpr std::size_t kPerGroup = 3;
    const auto u32 = [](const std::string& b, std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
        return v;
    };
    std::string table;
    std::vector<RecordSpan> want;
    for (std::size_t first = 0; first < kPages; first += kPerGroup) {
        const std::size_t n = std::min(kPerGroup, kPages - first);
        // The second group so small that its last record keeps part of its text.
        GroupBuilder group(first == kPerGroup ? 220 : GroupBuilder::kMaxBytes);
        group.start(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::string blocks;
            appendVarint(blocks, 1);
            appendField(blocks, scrambled(20 + 40 * (first + i), static_cast<std::uint32_t>(first + i)));
            ASSERT_TRUE(group.add(GroupRecord{"/p/" + std::to_string(first + i), "T", "", "de", blocks, {}}));
        }
        const std::string bytes(group.finish());
        for (std::size_t i = 0; i < n; ++i) want.push_back({u32(bytes, 4 + 4 * i), u32(bytes, 8 + 4 * i)});
        appendRecordSpans(table, bytes);
    }
    std::vector<RecordSpan> got;
    ASSERT_TRUE(readRecordTable(table, kPages, kPerGroup, got));
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t p = 0; p < kPages; ++p) {
        EXPECT_EQ(want[p].from, got[p].from) << p;
        EXPECT_EQ(want[p].to, got[p].to) << p;
    }
    std::string huge;
    appendVarint(huge, 16);
    appendVarint(huge, UINT32_MAX);
    for (const std::string& bad : {table.substr(0, table.size() - 1), table + '\x01', huge}) {
        std::vector<RecordSpan> spans;
        EXPECT_FALSE(readRecordTable(bad, bad == huge ? 1 : kPages, kPerGroup, spans));
    }
}

// Two words that the cut for prefix search makes one: each page once, its
// counts added (capped), its first places kept, titled where either was,
// in page order; as a shard entry it reads back so.
TEST(PrefixWords, CutWordsShareOnePostingList) {
    WordPostings a, b;
    a.add(1, fields(5, 0, kNotInTitle, 3));
    a.add(4, fields(3, 1, 2, 5));
    a.add(9, fields(14, 3, kNotInTitle, 6));
    b.add(0, fields(2));
    b.add(4, fields(6, 0, 0, 4));
    b.add(9, fields(7, 3, kNotInTitle, 1));
    const WordPostings merged = mergePostings(a, b);
    std::string shard;
    EntryScratch scratch;
    const std::vector<std::uint8_t> buckets{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<std::uint8_t> titleWords{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    appendShardEntry(shard, prefixWord(std::string(80, 'x')), merged.postingBytes(), {buckets, titleWords}, scratch);
    std::vector<BundleWord> words;
    ASSERT_TRUE(readShard(shard, words));
    ASSERT_EQ(1u, words.size());
    EXPECT_EQ(std::string(64, 'x'), words[0].word);
    EXPECT_EQ((std::vector<PostingRow>{{0, 2, 0, 1, 7, false, 0, 0},
                                       {1, 5, 0, 2, 3, false, 0, 0},
                                       {4, 9, 1, 5, 4, true, 0, 4},
                                       {9, 15, 3, 10, 1, false, 0, 0}}),
              rows(words[0]));
}

// A shard entry reads back as written for lists that need every width of
// its columns: no counts at all (a title word alone), the widest counts,
// pages far apart (a long Rice code), capped title places and lengths.
TEST(ShardEntry, ReadsBackEveryFieldAtEveryWidth) {
    const std::vector<std::uint8_t> buckets{0, 15, 7, 3, 1, 0, 0, 0, 0, 0, 12};
    // Length buckets are stored as the difference to the entry's least:
    // "widest counts" spans 7..15, "title alone" 0..3.
    const std::vector<std::uint8_t> titleWords{14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
    const struct {
        const char* name;
        std::vector<std::pair<std::uint32_t, PostingFields>> postings;
        std::vector<PostingRow> want;
    } cases[] = {
        {"title alone, no counts",
         {{0, fields(0, 0, 14, kFarPosition)}, {3, fields(0, 0, 0, kFarPosition)}},
         {{0, 0, 0, 0, 7, true, 14, 14}, {3, 0, 0, 3, 7, true, 0, 3}}},
        {"widest counts",
         {{1, fields(15, 3, kNotInTitle, 0)}, {2, fields(1, 2, 1, 7)}},
         {{1, 15, 3, 15, 0, false, 0, 0}, {2, 1, 2, 7, 7, true, 1, 2}}},
        {"far apart",
         {{0, fields(1)}, {10, fields(2)}, {4000000, fields(3)}},
         {{0, 1, 0, 0, 7, false, 0, 0}, {10, 2, 0, 12, 7, false, 0, 0}, {4000000, 3, 0, 0, 7, false, 0, 0}}},
    };
    for (const auto& c : cases) {
        WordPostings list;
        for (const auto& [page, f] : c.postings) list.add(page, f);
        std::string shard;
        EntryScratch scratch;
        appendShardEntry(shard, "wort", list.postingBytes(), {buckets, titleWords}, scratch);
        appendShardEntry(shard, "wörter", list.postingBytes(), {buckets, titleWords}, scratch);
        std::vector<BundleWord> words;
        ASSERT_TRUE(readShard(shard, words)) << c.name;
        ASSERT_EQ(2u, words.size()) << c.name;
        EXPECT_EQ(c.want, rows(words[0])) << c.name;
        EXPECT_EQ(c.want, rows(words[1])) << c.name;
        // Cut anywhere, the shard is refused, never misread.
        for (std::size_t cut = 1; cut < shard.size() / 2; ++cut) {
            std::vector<BundleWord> part;
            EXPECT_FALSE(readShard(std::string_view(shard).substr(0, cut), part) && part.size() == 2)
                << c.name << " cut at " << cut;
        }
    }
}

TEST(Manifest, NamesTheFilesOfAnEarlierBundleOnly) {
    const struct {
        const char* name;
        std::string manifest;
        bool ok;
        std::vector<std::string> names;
    } cases[] = {
        {"a bundle's",
         R"({"format":2,"pages":3,"languages":{"de":2,"":1},"languageRuns":["de",2,"",1],)"
         R"("shardFirst":["a","b/0123456789abcdef.w"],"shards":["0/0123456789abcdef.w","f/fedcba9876543210.w"],)"
         R"("groups":["7/7777777777777777.p"],"records":["3/3333333333333333.r"]})",
         true,
         {"0/0123456789abcdef.w", "f/fedcba9876543210.w", "7/7777777777777777.p", "3/3333333333333333.r"}},
        {"two-digit folders",
         R"({"format":2,"shards":["ab/ab23456789abcdef.w"],"groups":[]})",
         true,
         {"ab/ab23456789abcdef.w"}},
        {"names outside the bundle's form are passed over",
         R"({"format":2,"shards":["../index.json","0/../../x.w","1/0123456789abcdef.w","0/0123456789ABCDEF.w",)"
         R"("0/0123456789abcdef.x"]})",
         true,
         {}},
        {"with a delta and a state file: theirs too",
         R"({"format":3,"shards":["0/0123456789abcdef.w"],"groups":[],"removed":[0],)"
         R"("delta":{"pages":[0],"shardFirst":["a"],"shards":["1/1123456789abcdef.w"],"groups":["2/2123456789abcdef.p"]},)"
         R"("state":"3/3123456789abcdef.s"})",
         true,
         {"0/0123456789abcdef.w", "1/1123456789abcdef.w", "2/2123456789abcdef.p", "3/3123456789abcdef.s"}},
        {"a state named inside the delta is none of the bundle's",
         R"({"format":3,"shards":[],"delta":{"state":"3/3123456789abcdef.s","groups":[]}})",
         true,
         {}},
        {"no format: not a bundle's", R"({"shards":["0/0123456789abcdef.w"]})", false, {}},
        {"cut off", R"({"format":2,"shards":["0/0123456789abcdef.w")", false, {}},
        {"not JSON", "kein Manifest", false, {}},
        {"nested too deep", R"({"format":2,"x":[[[[[[[[[[[[1]]]]]]]]]]]]})", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        EXPECT_EQ(c.ok, manifestFileNames(c.manifest, names));
        if (c.ok) { EXPECT_EQ(c.names, names); }
    }
}

}  // namespace
