// The bundle's segments (doc/bundle-format.md, "Segments"): which id and
// which segment each page gets from the previous bundle, one table; the
// state file read back against hostile bytes; a previous bundle's manifest
// and files checked before a run builds on them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bundle/bundle.h"
#include "bundle/files_internal.h"
#include "bundle/segments_internal.h"

namespace {

using namespace sitedex;

// previous() stores this value and the tests hand the same one to planSegments, so a plan depends
// on the pages alone; kSettings + 1 serves as a changed setting.
constexpr std::uint64_t kSettings = 77;

// A previous bundle whose base holds `basePages` ids, `removed` of them
// removed, the delta `delta`; `pages` gives each id's page as "link:content"
// ("" for a free id).
PreviousBundle previous(std::uint32_t basePages, const std::vector<std::string>& pages,
                        std::vector<std::uint32_t> removed = {}, std::vector<std::uint32_t> delta = {}) {
    PreviousBundle p;
    // A default PreviousBundle counts as not usable, which the last row of the plan table relies
    // on, so the flag has to be set here.
    p.usable = true;
    p.state.settings = kSettings;
    p.basePages = basePages;
    // Taken as given, without a check against `pages`: the caller must list ids in ascending
    // order, and name a base id in both lists when its page was edited.
    p.removed = std::move(removed);
    p.deltaPages = std::move(delta);
    for (const std::string& page : pages) {
        if (page.empty()) {
            // The empty entry holds the position, since an id is its index in this list; skipping
            // it would shift the ids of the pages behind it.
            p.state.ids.push_back({});
            continue;
        }
        const std::size_t colon = page.find(':');
        // The first hash covers the link alone, the second the link and content together. From
        // "b:1" to "b:2" only the second changes, which is an edit; from "d:1" to "e:1" both do,
        // which is a deletion and an addition. The | 1 keeps the content hash from being 0, the
        // value that marks a free id.
        p.state.ids.push_back({keyHash(page.substr(0, colon)), keyHash(page) | 1});
    }
    return p;
}

// "p<i>:<content>", a page of the tables below.
std::string numbered(int i, int content) {
    std::string page = "p";
    page += std::to_string(i);
    page += ':';
    page += std::to_string(content);
    return page;
}

std::vector<PageKey> current(const std::vector<std::string>& pages) {
    std::vector<PageKey> keys;
    keys.reserve(pages.size());
    // Hashes must be made exactly as in previous(), | 1 included, or an unchanged page would look
    // edited.
    for (const std::string& page : pages) keys.push_back({keyHash(page.substr(0, page.find(':'))), keyHash(page) | 1});
    return keys;
}

// Each row plans the pages of `now` against the bundle `was` and compares the whole plan. An id
// freed in this very run can be given out again: when "d:1" gives way to "e:1", the new page takes
// id 3 and goes to the delta, while 3 is also listed as removed because the base still has the
// postings of "d:1" under it.
TEST(Segments, PagesKeepTheirIdsAndChangesGoToTheDelta) {
    const std::vector<std::string> four = {"a:1", "b:1", "c:1", "d:1"};
    const struct {
        const char* name;
        PreviousBundle was;
        std::vector<std::string> now;  // in walk order
        // True when the plan lays everything out afresh: ids count up in walk order, and there is
        // neither a delta nor a removed id.
        bool canonical;
        // One id per entry of `now`, in the same order, so a page added at the front shows its new
        // id first: 4, 0, 1, 2, 3.
        std::vector<std::uint32_t> ids;
        // Both in ascending order. Removed ids carry over from the previous bundle even when a new
        // page has taken the id, as the base segment still holds the old postings.
        std::vector<std::uint32_t> deltaIds, removed;
        // One past the highest id still needed, free ids below it included. With pages at 0, 1 and
        // 3 it is 4: the free id 2 counts, the free id 4 at the end is dropped.
        std::uint32_t idCount;
    } cases[] = {
        {"nothing changed: every page where it was", previous(4, four), four, false, {0, 1, 2, 3}, {}, {}, 4},
        {"a page added (first in walk order): a new id, in the delta",
         previous(4, four),
         {"0:1", "a:1", "b:1", "c:1", "d:1"},
         false,
         {4, 0, 1, 2, 3},
         {4},
         {},
         5},
        {"a page edited keeps its id; its base postings are removed",
         previous(4, four),
         {"a:1", "b:2", "c:1", "d:1"},
         false,
         {0, 1, 2, 3},
         {1},
         {1},
         4},
        {"a page deleted: its id removed and free",
         previous(4, four),
         {"a:1", "c:1", "d:1"},
         false,
         {0, 2, 3},
         {},
         {1},
         4},
        {"a freed id goes to the first new page, lowest first",
         previous(4, {"a:1", "", "c:1", ""}, {1, 3}),
         {"a:1", "x:1", "c:1", "y:1", "z:1"},
         false,
         {0, 1, 2, 3, 4},
         {1, 3, 4},
         {1, 3},
         5},
        {"a delta page unchanged stays in the delta; free ids past the base and every page end",
         previous(2, {"a:1", "b:2", "", "n:1", ""}, {1}, {1, 3}),
         {"a:1", "b:2", "n:1"},
         false,
         {0, 1, 3},
         {1, 3},
         {1},
         4},
        {"a delta page deleted: its id free, nothing more removed",
         previous(2, {"a:1", "b:1", "n:1"}, {}, {2}),
         {"a:1", "b:1"},
         false,
         {0, 1},
         {},
         {},
         2},
        {"a link that moved is a page deleted and one added",
         previous(4, four),
         {"a:1", "b:1", "c:1", "e:1"},
         false,
         {0, 1, 2, 3},
         {3},
         {3},
         4},
        {"no usable previous bundle: the walk order", PreviousBundle{}, {"b:1", "a:1"}, true, {0, 1}, {}, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SegmentPlan plan = planSegments(c.was, current(c.now), kSettings);
        EXPECT_EQ(c.canonical, plan.canonical);
        EXPECT_EQ(c.ids, plan.idOf);
        EXPECT_EQ(c.deltaIds, plan.deltaIds);
        EXPECT_EQ(c.removed, plan.removed);
        EXPECT_EQ(c.idCount, plan.idCount);
    }
}

TEST(Segments, TheCanonicalLayoutPastItsBoundsOrWithOtherSettings) {
    std::vector<std::string> pages;
    pages.reserve(320);
    for (int i = 0; i < 640; ++i) pages.push_back(numbered(i, 1));
    const PreviousBundle was = previous(640, pages);
    // The pages are the same as before, so the settings alone must bring about the new layout.
    EXPECT_TRUE(planSegments(was, current(pages), kSettings + 1).canonical) << "another stop list, site name, format";
    // The delta's bound is 1/64 of the pages (10 of 640), the removed ids'
    // 1/32 of the base (20), at least 8 each.
    for (const auto& [changed, canonical] : std::vector<std::pair<int, bool>>{{10, false}, {11, true}}) {
        std::vector<std::string> edited = pages, deleted = pages;
        // Same link, other content: each edit adds one id to the delta and one to the removed ids.
        // With 11 edits the delta is past its 10 while the removed ids are well under 20, so the
        // delta's bound decides.
        for (int i = 0; i < changed; ++i) edited[static_cast<std::size_t>(i) * 3] = numbered(i * 3, 2);
        // Deletions put nothing in the delta, so here the bound on removed ids decides: 20 deleted
        // is still within it, 22 is past it.
        deleted.erase(deleted.begin(), deleted.begin() + std::ptrdiff_t{2} * changed);
        EXPECT_EQ(canonical, planSegments(was, current(edited), kSettings).canonical) << changed << " edited";
        EXPECT_EQ(canonical, planSegments(was, current(deleted), kSettings).canonical) << 2 * changed << " deleted";
    }
    // A small site may change 8 pages before it is laid out again.
    const std::vector<std::string> few = {"a:1", "b:1"};
    // With 11 pages 1/64 rounds down to nothing, so the minimum of 8 applies. Nine new pages
    // exceed it; after pop_back there are eight, which is just allowed.
    std::vector<std::string> grown = few;
    for (int i = 0; i < 9; ++i) grown.push_back(numbered(1000 + i, 1));
    EXPECT_TRUE(planSegments(previous(2, few), current(grown), kSettings).canonical);
    grown.pop_back();
    EXPECT_FALSE(planSegments(previous(2, few), current(grown), kSettings).canonical);
}

TEST(Segments, StateFileReadBackOrRefused) {
    BundleState state;
    // Eight different bytes, so that one lost or read back in another order shows in the
    // comparison.
    state.settings = 0x0102030405060708;
    // The middle entry is a free id, which must survive the round trip in its place; the last has
    // a link with all 64 bits set.
    state.ids = {{1, 2}, {0, 0}, {~std::uint64_t{0}, 3}};
    const std::string bytes = encodeState(state);
    BundleState back;
    // The state holds exactly 3 ids, so the limit passed here is inclusive.
    ASSERT_TRUE(decodeState(bytes, 3, back));
    EXPECT_EQ(state.settings, back.settings);
    EXPECT_EQ(state.ids, back.ids);
    std::string countTooLarge = bytes;
    // The row using this passes a limit of 1000 rather than 3, so that the refusal has to come
    // from comparing the count with the bytes that follow.
    countTooLarge[5 + 8] = 0x7F;  // the id count after magic, version and settings
    std::string otherMagic = bytes, otherVersion = bytes;
    otherMagic[3] = 'T';
    otherVersion[4] = 2;
    const struct {
        const char* name;
        std::string bytes;
        std::size_t maxIds;
    } refused[] = {
        {"cut in an id", bytes.substr(0, bytes.size() - 1), 3},
        {"cut before the count", bytes.substr(0, 10), 3},
        {"a byte too many", bytes + "x", 3},
        {"more ids than the manifest says", bytes, 2},
        {"a count the bytes do not hold", countTooLarge, 1000},
        {"another magic", otherMagic, 3},
        {"another version", otherVersion, 3},
        {"empty", "", 3},
    };
    // Each row spoils one thing in bytes that decoded above. The cut at 10 bytes falls inside the
    // settings, which take bytes 5 to 12.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        BundleState out;
        EXPECT_FALSE(decodeState(c.bytes, c.maxIds, out));
    }
}

// An earlier bundle in memory: its files by name, and the manifest that
// names them, made to the writer's format, with one part replaced.
struct FakeBundle {
    std::map<std::string, std::string> files;

    // The name is derived from the bytes, so a file stored here matches its name until a test
    // overwrites the entry in `files` directly.
    std::string add(const std::string& bytes, const char* kind) {
        std::string name = contentName(bytes, kind, 1);
        files[name] = bytes;
        return name;
    }
    PreviousBundle read(const std::string& manifest, std::size_t maxIds = 1000) const {
        // The callback stands in for reading a file: false when there is none of that name. It
        // hands over whatever bytes are stored without comparing them to the name, which leaves
        // that check to previousFromManifest.
        return previousFromManifest(manifest, 1, maxIds, [&](const std::string& name, std::string& bytes) {
            const auto it = files.find(name);
            if (it == files.end()) return false;
            bytes = it->second;
            return true;
        });
    }
};

std::string group(std::uint32_t pages) {
    // Four bytes for the page count, then pages + 1 zeroed slots of four bytes each. Only the
    // first count byte is set below, so `pages` must stay under 256.
    std::string g(4 + 4 * (pages + 1), '\0');
    g[0] = static_cast<char>(pages);
    return g + "records";
}

TEST(Segments, APreviousBundleIsCheckedWholeBeforeARunBuildsOnIt) {
    FakeBundle b;
    const std::string shard = b.add("shard bytes", "w");
    const std::string fullGroup = b.add(group(64), "p");
    const std::string lastGroup = b.add(group(2), "p");
    const std::string deltaGroup = b.add(group(1), "p");
    const std::string overfullGroup = b.add(group(65), "p");
    const std::string table = b.add("record table", "r");
    BundleState state;
    state.settings = kSettings;
    // Links 100 to 166 are all different, and content is id + 1, hence not 0, except for id 5,
    // which is free. That leaves 66 live pages among 67 ids, the two numbers the manifest gives.
    for (std::uint64_t id = 0; id < 67; ++id) state.ids.push_back({id + 100, id == 5 ? 0 : id + 1});
    const std::string stateName = b.add(encodeState(state), "s");
    // ids 0..65 in the base, 5 removed (free), 6 removed and in the delta, 66 in the delta.
    const auto manifest = [&](const std::string& replace = "", const std::string& with = "") {
        std::string m = R"({"format":)" + std::to_string(kBundleFormat) +
                        R"(,"pages":66,"ids":67,"words":9,"groupPages":64,"averageTextWords":41.34,)"
                        R"("averageTitleWords":1.67,"languages":{"":66},)"
                        R"("shardFirst":["a"],"shards":[")" +
                        shard + R"("],"groups":[")" + fullGroup + R"(",")" + lastGroup +
                        R"("],"removed":[5,6],"delta":{"pages":[6,66],"words":2,"shardFirst":[],)"
                        R"("shards":[],"groups":[")" +
                        deltaGroup + R"("]},"records":[")" + table + R"("],"state":")" + stateName + R"("})";
        if (!replace.empty()) {
            // Only the first match is replaced, so a row's text must be long enough to hit the
            // intended field: "pages": alone would find the total at the top and not the delta's
            // list. Text that is not found fails the test by name, as the row would otherwise try
            // an unchanged manifest.
            const std::size_t at = m.find(replace);
            EXPECT_NE(std::string::npos, at) << replace;
            if (at != std::string::npos) m.replace(at, replace.size(), with);
        }
        return m;
    };
    // The unchanged manifest must be accepted first; only then does a refusal below say something
    // about the one part that was replaced.
    const PreviousBundle ok = b.read(manifest());
    ASSERT_TRUE(ok.usable);
    EXPECT_EQ(66u, ok.basePages);
    EXPECT_EQ((std::vector<std::uint32_t>{5, 6}), ok.removed);
    EXPECT_EQ((std::vector<std::uint32_t>{6, 66}), ok.deltaPages);
    EXPECT_EQ(9u, ok.baseWords);
    EXPECT_EQ(67u, ok.state.ids.size());
    EXPECT_EQ(table, ok.base.recordTable);
    // Compared exactly, so the reader must arrive at the same double as the literal.
    EXPECT_EQ(1.67, ok.averageTitleWords);
    // Only the base's files count: the shard, its two groups and the record table, 11 + 271 + 23 +
    // 12 = 317 bytes. The delta's group and the state file are left out.
    EXPECT_EQ(
        std::string("shard bytes").size() + group(64).size() + group(2).size() + std::string("record table").size(),
        ok.baseBytes);

    // More values than a manifest holds: a million numbers, each cheap to write.
    std::string manyValues = "\"words\":[0";
    // The array starts with one zero, so this makes it one value longer than the limit even before
    // the rest of the manifest is counted.
    for (std::size_t i = 0; i < kMaxManifestValues; ++i) manyValues += ",0";
    manyValues += ']';
    FakeBundle changed = b;
    // Same length as before, so a check of the size would not notice; the content has to be
    // compared with the name.
    changed.files[shard] = "shard bytez";
    FakeBundle missing = b;
    missing.files.erase(lastGroup);
    const struct {
        const char* name;
        // A reference, so the three bundles above must outlive the table; rows share them without
        // copying the files.
        const FakeBundle& bundle;
        std::string manifest;
    } refused[] = {
        {"another format", b, manifest(R"("format":)" + std::to_string(kBundleFormat), R"("format":2)")},
        {"a file's bytes not those of its name", changed, manifest()},
        {"a file missing", missing, manifest()},
        {"a name outside sitedex/", b, manifest(lastGroup, "../" + lastGroup.substr(2))},
        {"a name in a folder of other digits", b, manifest(lastGroup, "ab/ab" + lastGroup.substr(2))},
        {"a shard named as a group", b, manifest(lastGroup, shard)},
        {"more ids than the state holds", b, manifest(R"("ids":67)", R"("ids":68)")},
        {"an id count past the bound", b, manifest(R"("ids":67)", R"("ids":99999999999999999999)")},
        {"a page count that is not the live pages'", b, manifest(R"("pages":66)", R"("pages":65)")},
        {"removed ids out of order", b, manifest(R"("removed":[5,6])", R"("removed":[6,5])")},
        {"a removed id past the base", b, manifest(R"("removed":[5,6])", R"("removed":[5,6,66])")},
        {"a delta page whose base postings stay", b, manifest(R"("removed":[5,6])", R"("removed":[5])")},
        {"a free id in the delta", b, manifest(R"("pages":[6,66])", R"("pages":[5,6,66])")},
        {"a live id neither in the base nor the delta", b, manifest(R"("pages":[6,66])", R"("pages":[6])")},
        {"delta groups for other pages", b, manifest(R"("pages":[6,66])", R"("pages":[])")},
        {"shard keys that do not match the shards", b, manifest(R"("shardFirst":["a"])", R"("shardFirst":[])")},
        {"a group of more pages than a group holds", b, manifest(fullGroup, overfullGroup)},
        {"no state", b, manifest(R"(,"state":")" + stateName + R"(")", "")},
        {"no record table", b, manifest(R"(,"records":[")" + table + R"("])", "")},
        {"a shard named as the record table", b, manifest(R"("records":[")" + table, R"("records":[")" + shard)},
        {"no title average", b, manifest(R"("averageTitleWords":1.67,)", "")},
        {"a title average not in the writer's form", b,
         manifest(R"("averageTitleWords":1.67)", R"("averageTitleWords":1e3)")},
        {"cut off", b, manifest().substr(0, 100)},
        {"a string with a raw control character", b, manifest(R"("a")", "\"\n\"")},
        {"nested too deep", b, manifest(R"("words":9)", R"("words":[[[[[[[[[[1]]]]]]]]]])")},
        {"more values than a manifest has", b, manifest(R"("words":9)", manyValues)},
    };
    // The rows about ids rest on one rule: a live id is either in the base and not removed, or in
    // the delta. Id 6 is in the base and edited, so it must be in both lists; id 66 lies past the
    // base and has only the delta; the free id 5 may not be in the delta.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.bundle.read(c.manifest).usable);
    }
    // More ids than a run over a tree of this many pages builds on.
    EXPECT_TRUE(b.read(manifest(), 67).usable);
    // The limit is held against the 67 ids, the free one included; the 66 live pages alone would
    // have fitted.
    EXPECT_FALSE(b.read(manifest(), 66).usable);
    // Two live pages of one link.
    BundleState twice = state;
    // Ids 7 and 8 are both live and in the base, so one link would lead to two ids.
    twice.ids[7].link = twice.ids[8].link;
    FakeBundle same = b;
    // The altered state is stored under its own new name and the manifest points to it, so the
    // name check passes and only the doubled link is left to refuse.
    const std::string twiceName = same.add(encodeState(twice), "s");
    EXPECT_FALSE(same.read(manifest(stateName, twiceName)).usable);
}

}  // namespace
