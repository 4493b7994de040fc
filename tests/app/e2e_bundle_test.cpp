// The search bundle (-bundle) read back with the C++ reader and compared
// with the index.json of the same run: every word with its pages (as the
// bundle's analysis makes its words of them), and each
// page's link, title, date, language and block text; the bundle's files
// replaced and cleared as runs follow each other; a failed bundle write.
// The format is doc/bundle-format.md.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/e2e_support.h"
#include "bundle/analysis.h"
#include "bundle/bundle.h"
#include "html/json_reader.h"

namespace {

using Files = std::map<std::string, std::string>;

struct ReadBack {
    bool ok = false;
    std::map<std::string, std::vector<std::string>> words;  // word -> links, in page order
    std::vector<sitedex::BundlePage> pages;                 // the live pages, in page order
    std::vector<std::uint32_t> ids;                         // each of pages' id
    std::set<std::string> files;                            // names the manifest gives
    std::string manifest;
};

std::string show(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += "[" + x + "]";
    return s;
}

// The ids of a manifest's array (none where it has none).
std::vector<std::uint32_t> idsIn(const testjson::Value* array) {
    std::vector<std::uint32_t> ids;
    if (array != nullptr)
        for (const auto& v : array->array) ids.push_back(static_cast<std::uint32_t>(v.number));
    return ids;
}

// Reads the bundle below `out` the way a front end would: manifest first,
// then every group and shard it names, the base's and the delta's; the
// base's postings and records of removed ids dropped; and the record table
// of a layout without a delta, whose spans must be the groups' own offsets.
ReadBack readBundle(const std::string& out) {
    ReadBack r;
    r.manifest = e2e::readFile(out + "/sitedex/manifest.json").value_or("");
    const auto manifest = testjson::parse(r.manifest);
    if (!manifest) return r;
    std::vector<sitedex::RecordSpan> spans;  // the base's records, by their groups' offsets
    const auto u32 = [](const std::string& b, std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
        return v;
    };
    const auto* delta = manifest->find("delta");
    const std::vector<std::uint32_t> removedIds = idsIn(manifest->find("removed"));
    const std::set<std::uint32_t> removed(removedIds.begin(), removedIds.end());
    const std::vector<std::uint32_t> deltaIds = idsIn(delta != nullptr ? delta->find("pages") : nullptr);
    std::map<std::uint32_t, sitedex::BundlePage> byId;
    std::map<std::string, std::map<std::uint32_t, bool>> postings;  // word -> its pages
    // One segment: its groups' records (ids 0.. for the base, the delta's
    // pages for the delta) and its shards' postings.
    const auto readSegment = [&](const testjson::Value& segment, bool isDelta) {
        const auto* groups = segment.find("groups");
        const auto* shards = segment.find("shards");
        const auto* firsts = segment.find("shardFirst");
        if (groups == nullptr || shards == nullptr || firsts == nullptr) return false;
        if (shards->array.size() != firsts->array.size()) return false;
        std::vector<sitedex::BundlePage> records;
        for (const auto& g : groups->array) {
            r.files.insert(g.string);
            const auto bytes = e2e::readFile(out + "/sitedex/" + g.string);
            const std::size_t before = records.size();
            if (!bytes || !sitedex::readGroup(*bytes, records)) return false;
            if (!isDelta)
                for (std::size_t i = 0; i < records.size() - before; ++i)
                    spans.push_back({u32(*bytes, 4 + 4 * i), u32(*bytes, 8 + 4 * i)});
        }
        if (isDelta && records.size() != deltaIds.size()) return false;
        for (std::uint32_t i = 0; i < records.size(); ++i) {
            const std::uint32_t id = isDelta ? deltaIds[i] : i;
            if (isDelta || !removed.contains(id)) byId[id] = records[i];
        }
        std::string last;
        for (std::size_t i = 0; i < shards->array.size(); ++i) {
            r.files.insert(shards->array[i].string);
            const auto bytes = e2e::readFile(out + "/sitedex/" + shards->array[i].string);
            std::vector<sitedex::BundleWord> words;
            if (!bytes || !sitedex::readShard(*bytes, words) || words.empty()) return false;
            // A shard's key sorts after the previous shard's words and at or
            // before its own; it is a prefix of its first word.
            const std::string& key = firsts->array[i].string;
            if (!words.front().word.starts_with(key) || (i > 0 && key <= last)) return false;
            last = words.back().word;
            for (const auto& w : words) {
                for (const auto& p : w.postings) {
                    if (p.text == 0 && p.heading == 0 && !p.inTitle) return false;
                    if (!isDelta && removed.contains(p.page)) continue;
                    // A page in both segments would be a page twice.
                    if (!postings[w.word].emplace(p.page, isDelta).second) return false;
                }
            }
        }
        return true;
    };
    if (!readSegment(*manifest, false) || (delta != nullptr && !readSegment(*delta, true))) return r;
    if (const auto* state = manifest->find("state"); state != nullptr) r.files.insert(state->string);
    // The base's record table: its spans are the base's groups' offsets.
    const auto* records = manifest->find("records");
    if (records == nullptr || records->array.size() != 1) return r;
    {
        r.files.insert(records->array[0].string);
        const auto table = e2e::readFile(out + "/sitedex/" + records->array[0].string);
        std::vector<sitedex::RecordSpan> read;
        if (!table || !sitedex::readRecordTable(*table, spans.size(), sitedex::kGroupPages, read)) return r;
        if (read.size() != spans.size()) return r;
        for (std::size_t p = 0; p < read.size(); ++p)
            if (read[p].from != spans[p].from || read[p].to != spans[p].to) return r;
    }
    std::map<std::uint32_t, std::size_t> place;
    for (const auto& [id, page] : byId) {
        place[id] = r.pages.size();
        r.pages.push_back(page);
        r.ids.push_back(id);
    }
    for (const auto& [word, pages] : postings) {
        for (const auto& [id, fromDelta] : pages) {
            const auto at = place.find(id);
            if (at == place.end()) return r;
            // A removed base page's postings are dropped; a delta page's
            // come from the delta alone.
            if (!fromDelta && std::binary_search(deltaIds.begin(), deltaIds.end(), id)) return r;
            r.words[word].push_back(r.pages[at->second].link);
        }
    }
    r.ok = true;
    return r;
}

// The words of every shard the read-back bundle names, shard after shard;
// false where one does not read.
bool readShards(const std::string& out, const ReadBack& b, std::vector<sitedex::BundleWord>& words) {
    const std::string folder = out + "/sitedex/";
    for (const auto& name : b.files) {
        if (!name.ends_with(".w")) continue;
        if (!sitedex::readShard(e2e::readFile(folder + name).value_or(""), words)) return false;
    }
    return true;
}

std::map<std::string, std::vector<std::string>> readIndexJson(const std::string& path) {
    std::map<std::string, std::vector<std::string>> words;
    const auto index = testjson::parse(e2e::readFile(path).value_or(""));
    if (!index) return words;
    for (std::size_t i = 0; i < index->keys.size(); ++i)
        for (const auto& link : index->values[i].array) words[index->keys[i]].push_back(link.string);
    return words;
}

using Words = std::map<std::string, std::vector<std::string>>;

// What the bundle should hold: the analysed words of index.json on the
// pages the bundle holds, and of each page's title on that page (its
// surface form and its stem key in the page's language), pages in bundle
// order. The tests run without a stop-word file.
Words expectedBundleWords(const Words& indexJson, const std::vector<sitedex::BundlePage>& pages) {
    std::map<std::string, std::size_t> place;
    for (std::size_t i = 0; i < pages.size(); ++i) place.emplace(pages[i].link, i);
    std::map<std::string, std::set<std::size_t>> held;
    sitedex::analysis::Analyzer::Terms terms;
    const auto add = [&](std::string_view word, std::size_t p) {
        sitedex::analysis::Analyzer analyzer(pages[p].lang);
        if (!analyzer.analyse(word, nullptr, terms)) return;
        held[terms.surface].insert(p);
        held[terms.stemKey].insert(p);
    };
    for (const auto& [word, links] : indexJson)
        for (const auto& link : links)
            if (const auto at = place.find(link); at != place.end()) add(word, at->second);
    sitedex::PageState scratch;
    const sitedex::StopList none;
    for (std::size_t i = 0; i < pages.size(); ++i)
        for (const std::string_view w : sitedex::indexedWords(pages[i].title, none, scratch)) add(w, i);
    Words out;
    for (const auto& [word, at] : held)
        for (const std::size_t i : at) out[word].push_back(pages[i].link);
    return out;
}

// Every file below sitedex/, relative to it.
std::set<std::string> filesOnDisk(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) names.insert(std::filesystem::relative(it->path(), folder).string());
    return names;
}

struct Bundle : ::testing::Test {
    e2e::TempDir tmp;
    std::string site = tmp / "site";
    std::string out = tmp / "out";
    e2e::RunOptions options;

    void SetUp() override {
        e2e::makeDirs(site);
        e2e::makeDirs(out);
        options.cwd = tmp.path;
    }
    void writeSite(const Files& files) const {
        std::error_code ec;
        std::filesystem::remove_all(site, ec);
        for (const auto& [path, html] : files) e2e::writeFile(site + "/" + path, html);
    }
    e2e::RunResult run(bool bundle = true) const {
        std::vector<std::string> args = {"-if", "site", "-of", "out", "-prefix", "/wp/"};
        if (bundle) args.push_back("-bundle");
        return e2e::runSitedex(args, options);
    }
};

struct PageWant {
    std::string link, title, date, lang;
    std::vector<std::string> blocks;
    std::vector<std::string> headings;  // each "block offset text #anchor"
};

struct SiteCase {
    const char* name;
    Files files;
    std::vector<PageWant> pages;  // in walk order
};

TEST_F(Bundle, ReadBackEqualsIndexJsonAndThePagesMarkup) {
    const std::vector<SiteCase> cases = {
        {"titles from the entry header, the shared site name, the link",
         {{"index.html",
           "<html lang=de><title>Start – Mein Blog</title><div class=entry-content>Willkommen daheim</div>"},
          {"2021/03/garten/index.html",
           "<html lang=de><title>Gartenzeit – Mein Blog</title><header class=entry-header><h1>Im  Garten\n"
           "arbeiten</h1><time datetime=\"2021-03-14T09:00:00+01:00\">14. März</time></header>"
           "<div class=entry-content>Rosen und Garten</div>"},
          {"2022/05/ohne/index.html", "<div class=entry-content>Kein Titel, Datum aus dem Link</div>"},
          {"x/seite-mit-namen.html",
           "<html lang=en><title>Page – Mein Blog</title><meta property=article:published_time "
           "content=2020-01-02><div class=entry-info>Zweite Sprache</div>"}},
         {{"/wp/2021/03/garten",
           "Im Garten arbeiten",
           "2021-03-14",
           "de",
           {"Im  Garten\narbeiten 14. März ", "Rosen und Garten "},
           {"0 0 Im  Garten\narbeiten #"}},
          {"/wp/2022/05/ohne", "Ohne", "2022-05", "", {"Kein Titel, Datum aus dem Link "}, {}},
          {"/wp", "Start", "", "de", {"Willkommen daheim "}, {}},
          {"/wp/x/seite-mit-namen.html", "Page", "2020-01-02", "en", {"Zweite Sprache "}, {}}}},
        {"headings with the ids on them or around them",
         {{"doku.html",
           "<title>Vec</title><div class=entry-content><p>Ein Vektor.</p><section id=method.push>"
           "<h3 class=code-header>pub fn <b>push</b></h3><p>Hängt an.</p></section>"
           "<h2 id=\"Beispiele\">Beispiele</h2><p>Code</p></div>"}},
         {{"/wp/doku.html",
           "Vec",
           "",
           "",
           {"Ein Vektor. pub fn  push Hängt an. Beispiele Code "},
           {"0 12 pub fn  push #method.push", "0 36 Beispiele #Beispiele"}}}},
        {"titles that do not share a site name stay whole; a page without words is no page of the bundle",
         {{"a.html", "<title>Erste - Alpha</title><div class=entry-content>Wort eins</div>"},
          {"b.html", "<title>Zweite | Beta</title><div class=entry-content>Wort zwei</div>"},
          {"c.html", "<title>Leer</title><div class=entry-content>a b</div>"}},
         {{"/wp/a.html", "Erste - Alpha", "", "", {"Wort eins "}, {}},
          {"/wp/b.html", "Zweite | Beta", "", "", {"Wort zwei "}, {}}}},
        {"two pages that give one link (x/site/ is walked before x/y.html): the earlier stands for it, the "
         "link's words are those of both",
         {{"x/y.html", "<title>Vorne</title><div class=entry-content>Anfang gemeinsam</div>"},
          {"x/site/y.html", "<title>Hinten</title><div class=entry-content>Ende gemeinsam</div>"}},
         {{"/wp/x/y.html", "Hinten", "", "", {"Ende gemeinsam "}, {}}}},
    };
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeSite(c.files);
        const auto r = run();
        ASSERT_EQ(0, r.status) << r.out << r.err;
        const ReadBack b = readBundle(out);
        ASSERT_TRUE(b.ok) << b.manifest;
        EXPECT_EQ(expectedBundleWords(readIndexJson(out + "/index.json"), b.pages), b.words);
        ASSERT_EQ(c.pages.size(), b.pages.size());
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            EXPECT_EQ(c.pages[i].link, b.pages[i].link);
            EXPECT_EQ(c.pages[i].title, b.pages[i].title) << c.pages[i].link;
            EXPECT_EQ(c.pages[i].date, b.pages[i].date) << c.pages[i].link;
            EXPECT_EQ(c.pages[i].lang, b.pages[i].lang) << c.pages[i].link;
            EXPECT_EQ(show(c.pages[i].blocks), show(b.pages[i].blocks)) << c.pages[i].link;
            std::vector<std::string> headings;
            for (const sitedex::BundleHeading& h : b.pages[i].headings)
                headings.push_back(std::to_string(h.block) + " " + std::to_string(h.offset) + " " + h.text + " #" +
                                   h.anchor);
            EXPECT_EQ(show(c.pages[i].headings), show(headings)) << c.pages[i].link;
        }
        EXPECT_EQ(b.files.size() + 1, filesOnDisk(out + "/sitedex").size());
        // The bundle is written beside index.json; its line still comes
        // after the word list's and before the marker's.
        const std::size_t line =
            r.out.find("✅ Suchbündel out/sitedex/ wurde mit " + std::to_string(b.files.size() + 1) + " Dateien und ");
        ASSERT_NE(std::string::npos, line) << r.out;
        EXPECT_LT(r.out.find("wordlist.txt"), line) << r.out;
        EXPECT_GT(r.out.find("Zeitstempel:"), line) << r.out;
        EXPECT_TRUE(e2e::exists(out + "/rsync_schalter.txt"));
    }
}

// A site of many pages and words: several shards and page groups, each
// word's pages in walk order whatever the workers' schedule, the same bytes
// from run to run, and a later run that leaves only its own files.
TEST_F(Bundle, ManyPagesSameBytesEveryRunAndNoStaleFiles) {
    Files files;
    for (int i = 0; i < 300; ++i) {
        std::string text;
        for (int j = 0; j < 40; ++j) text += "wort" + std::to_string((i * 7 + j * 13) % 2000) + " ";
        // Pages side by side, then one far off: a gap of a long unary run.
        if (i < 100 || i == 299) text += "gehäuft ";
        files["p/" + std::to_string(1000 + i) + ".html"] =
            "<title>Seite " + std::to_string(i) + "</title><div class=entry-content>" + text + "gemeinsam</div>";
    }
    writeSite(files);
    ASSERT_EQ(0, run().status);
    const ReadBack first = readBundle(out);
    ASSERT_TRUE(first.ok);
    EXPECT_GT(first.files.size(), 6u);
    EXPECT_EQ(expectedBundleWords(readIndexJson(out + "/index.json"), first.pages), first.words);
    ASSERT_EQ(300u, first.words.at("gemeinsam").size());
    EXPECT_EQ(101u, first.words.at("gehäuft").size());
    EXPECT_EQ("/wp/p/1000.html", first.words.at("gemeinsam").front());
    EXPECT_EQ("/wp/p/1299.html", first.words.at("gemeinsam").back());

    ASSERT_EQ(0, run().status);
    const ReadBack again = readBundle(out);
    EXPECT_EQ(first.manifest, again.manifest);

    files.erase("p/1000.html");
    writeSite(files);
    // A file of a bundle laid out in folders by two hex digits goes too,
    // and so does its folder.
    std::filesystem::create_directories(out + "/sitedex/ab");
    e2e::writeFile(out + "/sitedex/ab/abcdef0123456789.w", "alt");
    ASSERT_EQ(0, run().status);
    const ReadBack later = readBundle(out);
    ASSERT_TRUE(later.ok);
    EXPECT_FALSE(e2e::exists(out + "/sitedex/ab"));
    std::set<std::string> expected = later.files;
    expected.insert("manifest.json");
    EXPECT_EQ(expected, filesOnDisk(out + "/sitedex"));
    EXPECT_EQ(299u, later.pages.size());
}

// `count` small titled pages p/<i>.html, each with the word "gemeinsam"
// and a word of its own.
Files numberedPages(int count) {
    Files files;
    for (int i = 0; i < count; ++i)
        files["p/" + std::to_string(i) + ".html"] = "<title>Seite " + std::to_string(i) +
                                                    "</title><div class=entry-content>gemeinsam wort" +
                                                    std::to_string(i) + "</div>";
    return files;
}

// Letters of a fixed pseudo-random sequence: a text that deflate shrinks to
// no less than half, so that its record stays large.
std::string scrambledLetters(std::size_t n, std::uint32_t seed = 1) {
    std::string letters;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        letters.push_back(static_cast<char>('a' + (seed >> 16) % 26));
    }
    return letters;
}

// A bundle that fails for want of room (a file-size limit, as a full disk
// fails a write) takes back the files it wrote: the earlier bundle stays
// whole and readable, the disk as full as before, and a later run that
// fits writes the new bundle.
TEST_F(Bundle, AFailedBundleLeavesTheEarlierOneWhole) {
    Files files = numberedPages(150);
    writeSite(files);
    ASSERT_EQ(0, run().status);
    const ReadBack before = readBundle(out);
    ASSERT_TRUE(before.ok);
    std::set<std::string> beforeOnDisk = before.files;
    beforeOnDisk.insert("manifest.json");
    ASSERT_EQ(beforeOnDisk, filesOnDisk(out + "/sitedex"));

    // Every page changed, so no file of the new bundle is one of the old;
    // the last page's group passes the limit, index.json does not.
    for (auto& [name, html] : files) html.insert(html.find("gemeinsam"), "neu ");
    files["p/zz.html"] = "<div class=entry-content>" + scrambledLetters(250'000) + " gemeinsam</div>";
    writeSite(files);
    auto limited = options;
    limited.maxFileSize = 100'000;
    limited.ignoreFileSizeSignal = true;
    const std::vector<std::string> args = {"-if", "site", "-of", "out", "-prefix", "/wp/", "-bundle"};
    const auto failed = e2e::runSitedex(args, limited);
    EXPECT_EQ(3, failed.status) << failed.out;
    EXPECT_NE(std::string::npos, failed.out.find("❌ Fehler beim Schreiben von out/sitedex/")) << failed.out;
    EXPECT_FALSE(e2e::exists(out + "/rsync_schalter.txt"));
    EXPECT_EQ(beforeOnDisk, filesOnDisk(out + "/sitedex"));
    const ReadBack kept = readBundle(out);
    ASSERT_TRUE(kept.ok);
    EXPECT_EQ(before.manifest, kept.manifest);
    EXPECT_EQ(before.words, kept.words);

    const auto later = run();
    ASSERT_EQ(0, later.status) << later.out;
    const ReadBack after = readBundle(out);
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(151u, after.pages.size());
    EXPECT_EQ(151u, after.words.at("gemeinsam").size());
    std::set<std::string> afterOnDisk = after.files;
    afterOnDisk.insert("manifest.json");
    EXPECT_EQ(afterOnDisk, filesOnDisk(out + "/sitedex"));
}

// A file system mounted over a folder for the test's lifetime.
struct Mount {
    std::string at;
    bool mounted = false;
    Mount(std::string folder, const std::string& options) : at(std::move(folder)) {
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~Mount() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
};

// The same on a real full disk: a small tmpfs as the target (root only).
// index.json, written at the same time, may fail too; the next run that
// fits finds the room the failed bundle took given back.
TEST_F(Bundle, AFullDiskUnderTheBundleLeavesTheEarlierOneWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    const Mount disk(out, "size=768k");
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
    Files files = numberedPages(100);
    writeSite(files);
    ASSERT_EQ(0, run().status);
    const ReadBack before = readBundle(out);
    ASSERT_TRUE(before.ok);
    std::set<std::string> beforeOnDisk = before.files;
    beforeOnDisk.insert("manifest.json");

    Files larger = files;
    for (auto& [name, html] : larger) html.insert(html.find("gemeinsam"), "neu ");
    // Two pages whose records take more than the disk has left.
    larger["p/zy.html"] = "<div class=entry-content>" + scrambledLetters(900'000, 1) + " gemeinsam</div>";
    larger["p/zz.html"] = "<div class=entry-content>" + scrambledLetters(900'000, 2) + " gemeinsam</div>";
    writeSite(larger);
    const auto failed = run();
    EXPECT_EQ(3, failed.status) << failed.out;
    EXPECT_NE(std::string::npos, failed.out.find("❌ Fehler beim Schreiben von out/sitedex/")) << failed.out;
    EXPECT_FALSE(e2e::exists(out + "/rsync_schalter.txt"));
    EXPECT_EQ(beforeOnDisk, filesOnDisk(out + "/sitedex"));
    EXPECT_EQ(before.manifest, readBundle(out).manifest);

    for (auto& [name, html] : files) html.insert(html.find("gemeinsam"), "neu ");
    writeSite(files);
    const auto later = run();
    ASSERT_EQ(0, later.status) << later.out;
    const ReadBack after = readBundle(out);
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(100u, after.words.at("neu").size());
}

// A run without the bundle removes the one an earlier run left, manifest
// and files, with one line, so that the page never searches it beside the
// fresh index.json; a later run without it has nothing to remove and says
// nothing. What is not a file of the bundle stays.
TEST_F(Bundle, ARunWithoutTheOptionRemovesAnEarlierBundle) {
    writeSite({{"a.html", "<div class=entry-content>Wort eins</div>"},
               {"b.html", "<div class=entry-content>Wort zwei</div>"}});
    ASSERT_EQ(0, run().status);
    const ReadBack before = readBundle(out);
    ASSERT_TRUE(before.ok);
    e2e::writeFile(out + "/sitedex/README", "eigene Datei");
    const auto r = run(false);
    EXPECT_EQ(0, r.status) << r.out;
    const std::string line = "Hinweis: veraltetes Suchbündel out/sitedex/ mit " +
                             std::to_string(before.files.size() + 1) + " Dateien entfernt (ohne -bundle)";
    const std::size_t at = r.out.find("\n" + line + "\n");
    EXPECT_NE(std::string::npos, at) << r.out;
    EXPECT_LT(r.out.find("wordlist.txt"), at) << r.out;
    EXPECT_TRUE(e2e::exists(out + "/rsync_schalter.txt"));
    EXPECT_EQ(std::set<std::string>{"README"}, filesOnDisk(out + "/sitedex"));

    const auto again = run(false);
    EXPECT_EQ(0, again.status);
    EXPECT_EQ(std::string::npos, again.out.find("Suchbündel")) << again.out;

    // Without files of its own there, the folder goes too.
    std::filesystem::remove(out + "/sitedex/README");
    ASSERT_EQ(0, run().status);
    ASSERT_EQ(0, run(false).status);
    EXPECT_FALSE(e2e::exists(out + "/sitedex"));
}

TEST_F(Bundle, AFileInThePlaceOfTheFolderFailsTheRunWithoutMarker) {
    writeSite({{"a.html", "<div class=entry-content>Wort</div>"}});
    e2e::writeFile(out + "/sitedex", "kein Ordner");
    const auto r = run();
    EXPECT_EQ(3, r.status) << r.out;
    const std::size_t line = r.out.find("\n❌ Fehler beim Schreiben von out/sitedex/\n");
    ASSERT_NE(std::string::npos, line) << r.out;
    EXPECT_LT(r.out.find("wordlist.txt"), line) << r.out;
    EXPECT_GT(r.out.find("\n❌ out/rsync_schalter.txt nicht erstellt: Ausgabe unvollständig\n"), line) << r.out;
    EXPECT_FALSE(e2e::exists(out + "/rsync_schalter.txt"));
    EXPECT_TRUE(e2e::exists(out + "/index.json"));
}

// Which pages the bundle holds: each post once. Every page stays in
// index.json; the bundle leaves out copies (a canonical link that names
// another page of the site, a mirror's copy under a query string), pages
// that forbid indexing, listings of several posts and the pages of
// uploaded files.
TEST_F(Bundle, EachPostOnceCopiesNoIndexAndListingsLeftOut) {
    struct PageCase {
        const char* path;
        std::string head, body;  // the body's class attribute is part of `body`
        bool held;
    };
    const auto post = [](const std::string& word) {
        return "<article class=\"post hentry\"><header class=entry-header><h1>Titel</h1></header>"
               "<div class=entry-content>" +
               word + " gemeinsam</div></article>";
    };
    const std::vector<PageCase> cases = {
        // canonical links (-baseURL https://example.org/blog, -prefix /wp/)
        {"2021/a/index.html", "<link rel=canonical href=\"https://example.org/blog/wp/2021/a/\">", post("original"),
         true},
        {"2021/a/amp/index.html", "<link rel=canonical href=\"https://EXAMPLE.org/blog/wp/2021/a/\">", post("amp"),
         false},
        {"2021/b/index.html", "<link rel=\"Canonical\" href=\"../a/\">", post("relativ"), false},
        {"2021/c.html", "<link rel=canonical href=\"a/index.html#oben\">", post("datei"), false},
        {"2021/d/index.html", "<link rel=canonical href=\"/blog/wp/2021/a\">", post("wurzel"), false},
        {"2021/e/index.html", "<link rel=canonical href=\"http://127.0.0.1:8023/2021/a/\">", post("spiegel"), false},
        {"2021/f/index.html", "<link rel=canonical href=\"https://example.org/blog/wp/2021/fehlt/\">", post("verwaist"),
         true},
        {"2021/g/index.html", "<link rel=canonical href=\"https://example.org/wp/2021/a/\">", post("ausserhalb"), true},
        {"2021/h/index.html", "<link rel=canonical href=\"mailto:a@example.org\">", post("schema"), true},
        {"2021/gr%C3%BCn/index.html", "<link rel=canonical href=\"https://example.org/blog/wp/2021/gr%25C3%25BCn/\">",
         post("prozent"), true},
        // a loop of two: both stay, one copy is better than none
        {"2022/x/index.html", "<link rel=canonical href=\"../y/\">", post("schleife"), true},
        {"2022/y/index.html", "<link rel=canonical href=\"../x/\">", post("schleife"), true},
        // a mirror's copies under a query string
        {"index.html?p=17.html", "", post("kurzlink"), false},
        {"2021/a/index.html?replytocom=3.html", "", post("antwort"), false},
        // robots
        {"r/1.html", "<meta name=robots content=\"noindex, follow\">", post("robots"), false},
        {"r/2.html", "<meta name=ROBOTS content=NoIndex>", post("robots"), false},
        {"r/3.html", "<meta name=robots content=none>", post("robots"), false},
        {"r/4.html", "<meta name=robots content=\"max-image-preview:large\">", post("robots"), true},
        {"r/5.html", "<meta name=robots content=\"index,nofollow\">", post("robots"), true},
        {"r/6.html", "<meta name=googlebot content=noindex>", post("robots"), true},
        // listings and single posts
        {"tag/t/index.html", "", "<body class=\"archive tag\">" + post("liste") + post("liste"), false},
        {"tag/u/index.html", "", "<body class=\"archive tag\">" + post("einzeln"), false},
        {"page/2/index.html", "", "<body class=\"home blog paged\">" + post("liste") + post("liste"), false},
        {"liste.html", "", "<body>" + post("liste") + post("liste"), false},
        {"2023/kommentare/index.html", "",
         "<body class=\"post-template-default single single-post\">" + post("kommentiert") +
             "<ol><li class=comment><article class=comment-body><div class=comment-content>Gut</div></article>"
             "<li class=comment><article class=comment-body><div class=comment-content>Ja</div></article></ol>",
         true},
        {"2023/verwandt/index.html", "",
         "<body class=\"page-template-default page\">" + post("seite") + post("verwandt") + post("verwandt"), true},
        {"2023/bild/index.html", "",
         "<body class=\"attachment single single-attachment\"><article class=\"attachment hentry\">"
         "<header class=entry-header><h1>Bild</h1></header><div class=entry-content>bild</div></article>",
         false},
        {"2023/block/index.html", "",
         "<body class=single><h1 class=wp-block-post-title>Block</h1><ul><li class=\"wp-block-post hentry\">"
         "<p>Anriss</p></ul><div class=entry-content>block gemeinsam</div>",
         true},
    };
    Files files;
    for (const PageCase& c : cases)
        files[c.path] = "<!DOCTYPE html><html><head>" + c.head + "<title>Seite</title></head>" + c.body;
    writeSite(files);
    const auto r = e2e::runSitedex(
        {"-if", "site", "-of", "out", "-prefix", "/wp/", "-baseURL", "https://example.org/blog", "-bundle"}, options);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const ReadBack b = readBundle(out);
    ASSERT_TRUE(b.ok) << b.manifest;
    std::set<std::string> held;
    for (const auto& page : b.pages) held.insert(page.link);
    std::set<std::string> indexed;
    for (const auto& [word, links] : readIndexJson(out + "/index.json")) indexed.insert(links.begin(), links.end());
    std::size_t leftOut = 0;
    for (const PageCase& c : cases) {
        std::string link = std::string("/wp/") + c.path;
        for (std::size_t at = link.find("/index.html"); at != std::string::npos; at = link.find("/index.html"))
            link.erase(at, 11);
        EXPECT_EQ(c.held, held.contains(link)) << c.path;
        EXPECT_TRUE(indexed.contains(link)) << c.path;
        leftOut += c.held ? 0 : 1;
    }
    EXPECT_EQ(cases.size() - leftOut, b.pages.size());
    EXPECT_NE(std::string::npos, r.out.find("Bytes erstellt: " + std::to_string(b.pages.size()) + " Seiten, " +
                                            std::to_string(leftOut) + " ausgelassen.\n"))
        << r.out;
    // The words of pages left out are gone with them; the bundle's own
    // count of words says so.
    EXPECT_FALSE(b.words.contains("kurzlink"));
    EXPECT_TRUE(b.words.contains("kommentiert"));
    EXPECT_NE(std::string::npos, b.manifest.find("\"words\":" + std::to_string(b.words.size()) + ","));
}

// The title the bundle shows is found by its words, also where the theme
// puts it outside the content blocks (a block theme's post title), and
// marks the page as titled for them.
TEST_F(Bundle, TitleWordsOutsideTheBlocksFindThePage) {
    writeSite({{"2021/a/index.html",
                "<title>Zwiebelkuchen backen – Blog</title><h1 class=wp-block-post-title>Zwiebelkuchen backen</h1>"
                "<div class=\"entry-content wp-block-post-content\">Teig und Speck</div>"},
               {"2021/b/index.html",
                "<title>Backen im Ofen – Blog</title><h1 class=wp-block-post-title>Backen im Ofen</h1>"
                "<div class=\"entry-content wp-block-post-content\">backen ofen backen</div>"}});
    ASSERT_EQ(0, run().status);
    const ReadBack b = readBundle(out);
    ASSERT_TRUE(b.ok) << b.manifest;
    ASSERT_EQ(2u, b.pages.size());
    EXPECT_EQ("Zwiebelkuchen backen", b.pages[0].title);
    const auto index = readIndexJson(out + "/index.json");
    EXPECT_FALSE(index.contains("zwiebelkuchen"));  // index.json keeps to the blocks
    EXPECT_EQ(std::vector<std::string>{"/wp/2021/a"}, b.words.at("zwiebelkuchen"));
    EXPECT_EQ((std::vector<std::string>{"/wp/2021/a", "/wp/2021/b"}), b.words.at("backen"));
    EXPECT_EQ(std::vector<std::string>{"/wp/2021/b"}, index.at("backen"));
    // Both pages are titled for »backen«, the first though its blocks lack it.
    std::vector<sitedex::BundleWord> words;
    ASSERT_TRUE(readShards(out, b, words));
    for (const auto& w : words) {
        if (w.word != "backen" && w.word != "zwiebelkuchen") continue;
        for (const auto& p : w.postings) EXPECT_TRUE(p.inTitle) << w.word << " " << p.page;
    }
}

// A title word that no page's blocks hold is cut for prefix search like
// every other word: where the cut makes it equal to a word of the blocks,
// the two are one entry of the shards, each page once; words that stay
// apart keep their byte order among the index's.
TEST_F(Bundle, TitleWordsAloneAreCutAndMergedLikeTheBlocksWords) {
    const std::string stem(64, 'q');
    writeSite({{"2021/a/index.html", "<title>Erste</title><div class=entry-content>" + stem + "blocks mitte</div>"},
               {"2021/b/index.html", "<title>" + stem + "titel zeder</title><div class=entry-content>anders</div>"}});
    ASSERT_EQ(0, run().status);
    const ReadBack b = readBundle(out);
    ASSERT_TRUE(b.ok) << b.manifest;
    ASSERT_EQ(2u, b.pages.size());
    EXPECT_EQ((std::vector<std::string>{"/wp/2021/a", "/wp/2021/b"}), b.words.at(stem));
    EXPECT_EQ(std::vector<std::string>{"/wp/2021/b"}, b.words.at("zeder"));
    // Their stem keys too (no language: the folding alone): the stem cut,
    // its mark kept, so that it is still no surface form.
    EXPECT_EQ((std::vector<std::string>{"/wp/2021/a", "/wp/2021/b"}), b.words.at(stem + "#"));
    std::vector<sitedex::BundleWord> words;
    ASSERT_TRUE(readShards(out, b, words));
    std::vector<std::string> order;
    for (const auto& w : words) {
        order.push_back(w.word);
        if (w.word != stem) continue;
        ASSERT_EQ(2u, w.postings.size());
        EXPECT_FALSE(w.postings[0].inTitle);
        EXPECT_TRUE(w.postings[1].inTitle);
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << ::testing::PrintToString(order);
    EXPECT_EQ(order.size(), std::set<std::string>(order.begin(), order.end()).size());
    EXPECT_NE(std::string::npos, b.manifest.find("\"words\":" + std::to_string(order.size()) + ","));
}

// A title word that no page's blocks hold meets the blocks' words of
// another form at their stem key: one entry, each page once, titled where
// the title holds it; and its surface form in a page's text is found too.
TEST_F(Bundle, TitleWordsAloneMeetTheBlocksWordsAtTheirStem) {
    writeSite(
        {{"2021/a/index.html", "<html lang=de><title>Erste</title><div class=entry-content>Die Gärten blühen</div>"},
         {"2021/b/index.html", "<html lang=de><title>Garten</title><div class=entry-content>anders</div>"}});
    ASSERT_EQ(0, run().status);
    const ReadBack b = readBundle(out);
    ASSERT_TRUE(b.ok) << b.manifest;
    EXPECT_EQ((std::vector<std::string>{"/wp/2021/a", "/wp/2021/b"}), b.words.at("gart#"));
    EXPECT_EQ(std::vector<std::string>{"/wp/2021/b"}, b.words.at("garten"));
    EXPECT_EQ(std::vector<std::string>{"/wp/2021/a"}, b.words.at("gärten"));
    std::vector<sitedex::BundleWord> words;
    ASSERT_TRUE(readShards(out, b, words));
    std::vector<std::string> order;
    for (const auto& w : words) {
        order.push_back(w.word);
        if (w.word != "gart#") continue;
        ASSERT_EQ(2u, w.postings.size());
        EXPECT_FALSE(w.postings[0].inTitle);
        EXPECT_TRUE(w.postings[1].inTitle);
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << ::testing::PrintToString(order);
    EXPECT_EQ(order.size(), std::set<std::string>(order.begin(), order.end()).size());
}

TEST_F(Bundle, WithoutTheOptionNoFolder) {
    writeSite({{"a.html", "<div class=entry-content>Wort</div>"}});
    const auto r = run(false);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::string::npos, r.out.find("Suchbündel"));
    EXPECT_FALSE(e2e::exists(out + "/sitedex"));
}

}  // namespace

// The bundle's bytes depend on the tree alone, not on how many workers
// share the pages.
TEST_F(Bundle, SameBytesWhateverTheNumberOfWorkers) {
    Files files;
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        // Two languages, a shared site name, words on many pages and on one.
        std::string& html = files["p/" + n + ".html"];
        html += i % 3 == 0 ? "<html lang=en>" : "<html lang=de>";
        html.append("<title>Seite ").append(n).append(" – Blog</title><div class=entry-header><h1>Kopf ");
        html.append(n).append("</h1></div>");
        html += "<div class=entry-content>gemeinsam wort" + std::to_string(i % 17);
        if (i % 10 != 0) html += " eigen" + n;
        html += "</div>";
    }
    files["leer.html"] = "<title>Leer</title><p>nichts";
    writeSite(files);
    const std::vector<std::vector<std::string>> environments = {
        {"SITEDEX_WORKERS=1"}, {"SITEDEX_WORKERS=5"}, {"SITEDEX_WORKERS=2"}};
    std::optional<ReadBack> first;
    for (const auto& environment : environments) {
        SCOPED_TRACE(show(environment));
        std::error_code ec;
        std::filesystem::remove_all(out, ec);
        e2e::makeDirs(out);
        auto runOptions = options;
        runOptions.environment = environment;
        const auto r = e2e::runSitedex({"-if", "site", "-of", "out", "-prefix", "/wp/", "-bundle"}, runOptions);
        ASSERT_EQ(0, r.status) << r.out;
        ReadBack back = readBundle(out);
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(200u, back.pages.size());
        if (!first) {
            first = std::move(back);
            continue;
        }
        EXPECT_EQ(first->manifest, back.manifest);
        EXPECT_EQ(first->files, back.files);
    }
}

// ---- segments: a bundle that stays stable for sync ---------------------------

namespace {

// 200 pages of 40 words each from a vocabulary of 2,000 (several shards, four
// page groups), and a post p/new.html that none of them is.
Files syncSite() {
    Files files;
    for (int i = 0; i < 200; ++i) {
        std::string text;
        for (int j = 0; j < 40; ++j) text += "wort" + std::to_string((i * 7 + j * 13) % 2000) + " ";
        files["p/" + std::to_string(1000 + i) + ".html"] = "<html lang=de><title>Seite " + std::to_string(i) +
                                                           "</title><div class=entry-content>" + text +
                                                           "gemeinsam</div>";
    }
    return files;
}

const char* const kNewPost =
    "<html lang=de><title>Rhabarber</title><div class=entry-content>Rhabarber im "
    "Hochbeet, wort17 gemeinsam</div>";

// Each file below sitedex/ with its bytes.
std::map<std::string, std::string> bundleBytes(const std::string& out) {
    std::map<std::string, std::string> bytes;
    const std::string folder = out + "/sitedex/";
    for (const std::string& name : filesOnDisk(folder)) bytes[name] = e2e::readFile(folder + name).value_or("");
    return bytes;
}

// What a reader finds: each word's pages by link (in no order), each page's record by link.
std::map<std::string, std::set<std::string>> wordsByLink(const ReadBack& b) {
    std::map<std::string, std::set<std::string>> words;
    for (const auto& [word, links] : b.words) words[word] = {links.begin(), links.end()};
    return words;
}
std::map<std::string, std::string> pagesByLink(const ReadBack& b) {
    std::map<std::string, std::string> pages;
    for (const auto& p : b.pages) pages[p.link] = p.title + "|" + p.date + "|" + p.lang + "|" + show(p.blocks);
    return pages;
}

struct Sync : Bundle {
    std::string first = tmp / "first";  // the bundle of syncSite(), made into an empty target
    std::string fresh = tmp / "fresh";  // a run of the same tree into an empty target

    void SetUp() override {
        Bundle::SetUp();
        e2e::makeDirs(fresh);
        writeSite(syncSite());
        ASSERT_EQ(0, run().status);
        std::filesystem::copy(out, first, std::filesystem::copy_options::recursive);
    }
    // Starts again from the first bundle: out as it was after the first run.
    void backToFirst() const {
        std::filesystem::remove_all(out);
        std::filesystem::copy(first, out, std::filesystem::copy_options::recursive);
    }
    // The manifest a run of the site as it is gives into an empty target.
    std::string canonicalManifest() const {
        std::filesystem::remove_all(fresh);
        e2e::makeDirs(fresh);
        const auto r = e2e::runSitedex({"-if", "site", "-of", "fresh", "-prefix", "/wp/", "-bundle"}, options);
        EXPECT_EQ(0, r.status) << r.out;
        return e2e::readFile(fresh + "/sitedex/manifest.json").value_or("");
    }
};

TEST_F(Sync, APageAddedEditedOrDeletedLeavesTheOtherFilesAsTheyWere) {
    const auto before = bundleBytes(first);
    const struct {
        const char* name;
        void (*change)(Files&);
        std::vector<std::uint32_t> removed;
    } cases[] = {
        {"a post added", [](Files& f) { f["p/new.html"] = kNewPost; }, {}},
        {"a post edited",
         [](Files& f) {
             auto& html = f["p/1050.html"];
             html.insert(html.find("gemeinsam"), "Nachtrag berichtigt ");
         },
         {50}},
        {"a post deleted", [](Files& f) { f.erase("p/1120.html"); }, {120}},
        {"a post deleted and one added: the new one takes the freed id",
         [](Files& f) {
             f.erase("p/1120.html");
             f["p/new.html"] = kNewPost;
         },
         {120}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backToFirst();
        Files files = syncSite();
        c.change(files);
        writeSite(files);
        ASSERT_EQ(0, run().status);
        const ReadBack b = readBundle(out);
        ASSERT_TRUE(b.ok) << b.manifest;
        // Every file of the first bundle is still there, byte for byte; the
        // new ones are the delta's, the state and the manifest.
        const auto after = bundleBytes(out);
        std::size_t newBytes = 0, total = 0;
        for (const auto& [name, bytes] : after) {
            total += bytes.size();
            if (const auto was = before.find(name); was == before.end() || name == "manifest.json") {
                newBytes += bytes.size();
            } else {
                EXPECT_EQ(was->second, bytes) << name;
            }
        }
        for (const auto& [name, bytes] : before)
            if (name.ends_with(".w") || name.ends_with(".p")) { EXPECT_TRUE(after.contains(name)) << name; }
        EXPECT_LT(newBytes * 10, total) << newBytes << " of " << total << " bytes new";
        const auto manifest = testjson::parse(b.manifest);
        ASSERT_TRUE(manifest);
        EXPECT_EQ(c.removed, idsIn(manifest->find("removed")));
        // The bundle reads as the canonical one of the same tree does, and
        // as index.json does.
        const std::string canonical = canonicalManifest();
        EXPECT_EQ(std::string::npos, canonical.find("\"delta\""));
        const ReadBack whole = readBundle(fresh);
        ASSERT_TRUE(whole.ok);
        EXPECT_EQ(wordsByLink(whole), wordsByLink(b));
        EXPECT_EQ(pagesByLink(whole), pagesByLink(b));
        EXPECT_EQ(expectedBundleWords(readIndexJson(out + "/index.json"), b.pages), b.words);
        // Another run over the same tree and this bundle changes nothing.
        ASSERT_EQ(0, run().status);
        EXPECT_EQ(after, bundleBytes(out));
    }
    // The added post took the deleted one's id.
    const ReadBack b = readBundle(out);
    ASSERT_TRUE(b.ok);
    const auto at =
        std::find_if(b.pages.begin(), b.pages.end(), [](const auto& p) { return p.link == "/wp/p/new.html"; });
    ASSERT_NE(b.pages.end(), at);
    EXPECT_EQ(120u, b.ids[static_cast<std::size_t>(at - b.pages.begin())]);
}

TEST_F(Sync, PastItsBoundTheDeltaGivesWayToTheCanonicalLayout) {
    // The bound on 200 pages: 8 (1/64 of them is less).
    Files files = syncSite();
    const auto edit = [&](int page) {
        std::string& html = files["p/" + std::to_string(page) + ".html"];
        html.insert(html.find("gemeinsam"), "neu ");
    };
    for (int i = 0; i < 8; ++i) edit(1000 + 20 * i);
    writeSite(files);
    ASSERT_EQ(0, run().status);
    const std::string eight = e2e::readFile(out + "/sitedex/manifest.json").value_or("");
    EXPECT_NE(std::string::npos, eight.find("\"delta\"")) << eight;
    // One page more, in a later run: all nine are laid out again.
    edit(1199);
    writeSite(files);
    ASSERT_EQ(0, run().status);
    EXPECT_EQ(canonicalManifest(), e2e::readFile(out + "/sitedex/manifest.json").value_or(""));
    EXPECT_EQ(bundleBytes(fresh), bundleBytes(out));
}

TEST_F(Sync, SameBytesWithOneOrManyWorkersOverTheSameEarlierBundle) {
    Files files = syncSite();
    files.erase("p/1003.html");
    files["p/new.html"] = kNewPost;
    files["p/1100.html"] += "<div class=entry-content>mehr</div>";
    writeSite(files);
    std::optional<std::map<std::string, std::string>> firstBytes;
    for (const char* workers : {"SITEDEX_WORKERS=1", "SITEDEX_WORKERS=5", "SITEDEX_WORKERS=2"}) {
        SCOPED_TRACE(workers);
        backToFirst();
        auto runOptions = options;
        runOptions.environment = {workers};
        ASSERT_EQ(0, e2e::runSitedex({"-if", "site", "-of", "out", "-prefix", "/wp/", "-bundle"}, runOptions).status);
        auto bytes = bundleBytes(out);
        EXPECT_NE(std::string::npos, bytes["manifest.json"].find("\"delta\""));
        if (!firstBytes) {
            firstBytes = std::move(bytes);
        } else {
            EXPECT_EQ(*firstBytes, bytes);
        }
    }
}

TEST_F(Sync, ARunWithoutTheOptionRemovesTheDeltaAndTheStateToo) {
    Files files = syncSite();
    files["p/new.html"] = kNewPost;
    files.erase("p/1001.html");
    writeSite(files);
    ASSERT_EQ(0, run().status);
    ASSERT_NE(std::string::npos, e2e::readFile(out + "/sitedex/manifest.json").value_or("").find("\"delta\""));
    const std::size_t onDisk = filesOnDisk(out + "/sitedex").size();
    const auto r = run(false);
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("mit " + std::to_string(onDisk) + " Dateien entfernt")) << r.out;
    EXPECT_FALSE(e2e::exists(out + "/sitedex"));
}

// A previous bundle that is not what its manifest says, or not ours: the
// run writes the canonical layout, never a crash or a bundle built on it,
// and reads or removes nothing outside sitedex/.
TEST_F(Sync, AHostilePreviousBundleGivesTheCanonicalLayout) {
    const auto manifest = testjson::parse(e2e::readFile(first + "/sitedex/manifest.json").value_or(""));
    ASSERT_TRUE(manifest);
    const std::string state = manifest->find("state")->string;
    const std::string group = manifest->find("groups")->array.at(1).string;
    const std::string shard = manifest->find("shards")->array.at(0).string;
    const auto editManifest = [](const std::string& out, const std::string& from, const std::string& to) {
        std::string m = e2e::readFile(out + "/sitedex/manifest.json").value_or("");
        const std::size_t at = m.find(from);
        ASSERT_NE(std::string::npos, at) << from;
        m.replace(at, from.size(), to);
        e2e::writeFile(out + "/sitedex/manifest.json", m);
    };
    const auto cut = [](const std::string& path, std::size_t keep) {
        std::string bytes = e2e::readFile(path).value_or("");
        e2e::writeFile(path, bytes.substr(0, std::min(keep, bytes.size())));
    };
    const struct {
        const char* name;
        std::function<void(const std::string& out)> spoil;
    } cases[] = {
        {"the state file cut short", [&](const std::string& o) { cut(o + "/sitedex/" + state, 30); }},
        {"a group cut short", [&](const std::string& o) { cut(o + "/sitedex/" + group, 100); }},
        {"a shard's bytes changed",
         [&](const std::string& o) {
             std::string bytes = e2e::readFile(o + "/sitedex/" + shard).value_or("");
             bytes[bytes.size() / 2] ^= 1;
             e2e::writeFile(o + "/sitedex/" + shard, bytes);
         }},
        {"a shard missing", [&](const std::string& o) { std::filesystem::remove(o + "/sitedex/" + shard); }},
        {"the state a folder",
         [&](const std::string& o) {
             std::filesystem::remove(o + "/sitedex/" + state);
             e2e::makeDirs(o + "/sitedex/" + state);
         }},
        {"an id count past every bound",
         [&](const std::string& o) { editManifest(o, "\"ids\":200,", "\"ids\":18446744073709551616,"); }},
        {"more ids than the state holds",
         [&](const std::string& o) { editManifest(o, "\"ids\":200,", "\"ids\":201,"); }},
        {"a removed id past the pages",
         [&](const std::string& o) { editManifest(o, ",\"state\"", ",\"removed\":[4294967295],\"state\""); }},
        {"another format",
         [&](const std::string& o) {
             editManifest(o, "\"format\":" + std::to_string(sitedex::kBundleFormat), "\"format\":2");
         }},
        {"a manifest naming a file outside sitedex/",
         [&](const std::string& o) {
             e2e::writeFile(o + "/keep.p", "bleibt");
             editManifest(o, group, "../keep.p");
         }},
        {"a manifest that is no JSON", [&](const std::string& o) { cut(o + "/sitedex/manifest.json", 40); }},
        {"another stop list", [&](const std::string&) { e2e::writeFile(tmp / "stop-words.txt", "wort17\n"); }},
    };
    Files files = syncSite();
    files["p/new.html"] = kNewPost;
    files.erase("p/1007.html");
    // Unspoiled, the same change goes into a delta.
    backToFirst();
    writeSite(files);
    ASSERT_EQ(0, run().status);
    ASSERT_NE(std::string::npos, e2e::readFile(out + "/sitedex/manifest.json").value_or("").find("\"delta\""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(tmp / "stop-words.txt");
        writeSite(syncSite());
        backToFirst();
        c.spoil(out);
        writeSite(files);
        const auto r = run();
        ASSERT_EQ(0, r.status) << r.out << r.err;
        const std::string canonical = canonicalManifest();
        EXPECT_EQ(canonical, e2e::readFile(out + "/sitedex/manifest.json").value_or(""));
        // Only the canonical bundle's files are left (what the spoiling put
        // in a file's place included), and nothing outside was touched.
        auto want = bundleBytes(fresh);
        auto got = bundleBytes(out);
        EXPECT_EQ(want, got);
        if (e2e::exists(out + "/keep.p")) { EXPECT_EQ("bleibt", e2e::readFile(out + "/keep.p").value_or("")); }
    }
}

}  // namespace
