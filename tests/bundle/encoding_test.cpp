// The bundle's bounds, one table each: language tags, titles, words for
// prefix search, page groups under a (small, injected) offset limit, and
// the file names read from an earlier manifest (doc/bundle-format.md,
// "Bounds" and "Files").
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "bundle/bundle.h"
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

// Offsets are 32 bits: a group never passes its limit, whatever its pages'
// texts. With a limit of a few hundred bytes the cut shows without 4 GiB.
TEST(PageGroup, StaysBelowItsOffsetLimit) {
    const auto blocksOf = [](const std::vector<std::string>& texts) {
        std::string out;
        appendVarint(out, texts.size());
        for (const std::string& t : texts) appendField(out, t);
        return out;
    };
    const std::string small = blocksOf({"eins zwei"});
    const std::string large = blocksOf({std::string(150, 'a'), "ö" + std::string(300, 'b'), "drei"});
    const struct {
        const char* name;
        std::uint64_t limit;
        std::vector<std::string> pages;  // each page's blocks
        bool fits;
    } cases[] = {
        {"all fit", 1000, {small, small}, true},
        {"the second page's text cut", 300, {small, large}, true},
        // Room for one byte of the second block, whose first character takes two.
        {"no cut inside a character", 244, {small, large}, true},
        {"not even the fields fit", 30, {small, small}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GroupBuilder group(c.limit);
        group.start(c.pages.size());
        bool fits = true;
        for (std::size_t i = 0; i < c.pages.size() && fits; ++i)
            fits = group.add(GroupRecord{"/p/" + std::to_string(i), "Titel", "2024-01", "de", c.pages[i]});
        EXPECT_EQ(c.fits, fits);
        if (!fits) continue;
        const std::string bytes(group.finish());
        EXPECT_LE(bytes.size(), c.limit);
        std::vector<BundlePage> read;
        ASSERT_TRUE(readGroup(bytes, read));
        ASSERT_EQ(c.pages.size(), read.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ("/p/" + std::to_string(i), read[i].link);
            std::size_t pos = 0;
            std::uint64_t count = 0;
            ASSERT_TRUE(readVarint(c.pages[i], pos, count));
            ASSERT_LE(read[i].blocks.size(), count);
            // What is kept is the page's text from its start, whole characters.
            for (std::size_t b = 0; b < read[i].blocks.size(); ++b) {
                std::string text;
                ASSERT_TRUE(readField(c.pages[i], pos, text));
                const std::string& kept = read[i].blocks[b];
                EXPECT_TRUE(text.starts_with(kept));
                if (kept.size() < text.size()) {
                    EXPECT_NE(0x80, static_cast<unsigned char>(text[kept.size()]) & 0xC0) << "cut in a character";
                }
            }
        }
    }
}

// Two words that the cut for prefix search makes one: each page once, the
// higher weight, titled where either was, in page order; as a shard entry
// it reads back so.
TEST(PrefixWords, CutWordsShareOnePostingList) {
    WordPostings a, b;
    a.add(1, 5 << 1);
    a.add(4, (3 << 1) | 1);
    a.add(9, 7 << 1);
    b.add(0, 2 << 1);
    b.add(4, 6 << 1);
    b.add(9, 1 << 1);
    const WordPostings merged = mergePostings(a, b);
    std::string shard;
    EntryScratch scratch;
    appendShardEntry(shard, prefixWord(std::string(80, 'x')), merged.postingBytes(), scratch);
    std::vector<BundleWord> words;
    ASSERT_TRUE(readShard(shard, words));
    ASSERT_EQ(1u, words.size());
    EXPECT_EQ(std::string(64, 'x'), words[0].word);
    std::vector<std::tuple<std::uint32_t, int, bool>> got;
    for (const BundlePosting& p : words[0].postings) got.emplace_back(p.page, p.weight, p.inTitle);
    EXPECT_EQ(
        (std::vector<std::tuple<std::uint32_t, int, bool>>{{0, 2, false}, {1, 5, false}, {4, 6, true}, {9, 7, false}}),
        got);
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
         R"("groups":["7/7777777777777777.p"]})",
         true,
         {"0/0123456789abcdef.w", "f/fedcba9876543210.w", "7/7777777777777777.p"}},
        {"two-digit folders",
         R"({"format":2,"shards":["ab/ab23456789abcdef.w"],"groups":[]})",
         true,
         {"ab/ab23456789abcdef.w"}},
        {"names outside the bundle's form are passed over",
         R"({"format":2,"shards":["../index.json","0/../../x.w","1/0123456789abcdef.w","0/0123456789ABCDEF.w"]})",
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
