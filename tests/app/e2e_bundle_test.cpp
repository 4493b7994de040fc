// The search bundle (-bundle) read back with the C++ reader and compared
// with the index.json of the same run: every word with its pages (as the
// bundle's analysis makes its words of them), and each
// page's link, title, date, language and block text; the bundle's files
// replaced and cleared as runs follow each other; a failed bundle write.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/e2e_support.h"
#include "bundle/analysis.h"
#include "html/json_reader.h"
#include "output/bundle.h"

namespace {

using Files = std::map<std::string, std::string>;

struct ReadBack {
    bool ok = false;
    std::map<std::string, std::vector<std::string>> words;  // word -> links, in page order
    std::vector<sitedex::BundlePage> pages;                 // in page order
    std::set<std::string> files;                            // names the manifest gives
    std::string manifest;
};

std::string show(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += "[" + x + "]";
    return s;
}

// Reads the bundle below `out` the way a front end would: manifest first,
// then every group and shard it names.
ReadBack readBundle(const std::string& out) {
    ReadBack r;
    r.manifest = e2e::readFile(out + "/sitedex/manifest.json").value_or("");
    const auto manifest = testjson::parse(r.manifest);
    if (!manifest) return r;
    const auto* groups = manifest->find("groups");
    const auto* shards = manifest->find("shards");
    const auto* firsts = manifest->find("shardFirst");
    if (groups == nullptr || shards == nullptr || firsts == nullptr) return r;
    if (shards->array.size() != firsts->array.size()) return r;
    for (const auto& g : groups->array) {
        r.files.insert(g.string);
        const auto bytes = e2e::readFile(out + "/sitedex/" + g.string);
        if (!bytes || !sitedex::readGroup(*bytes, r.pages)) return r;
    }
    std::string last;
    for (std::size_t i = 0; i < shards->array.size(); ++i) {
        r.files.insert(shards->array[i].string);
        const auto bytes = e2e::readFile(out + "/sitedex/" + shards->array[i].string);
        std::vector<sitedex::BundleWord> words;
        if (!bytes || !sitedex::readShard(*bytes, words) || words.empty()) return r;
        // A shard's key sorts after the previous shard's words and at or
        // before its own; it is a prefix of its first word.
        const std::string& key = firsts->array[i].string;
        if (!words.front().word.starts_with(key) || (i > 0 && key <= last)) return r;
        last = words.back().word;
        for (const auto& w : words) {
            auto& links = r.words[w.word];
            for (const auto& p : w.postings) {
                if (p.page >= r.pages.size() || p.weight == 0) return r;
                links.push_back(r.pages[p.page].link);
            }
        }
    }
    r.ok = true;
    return r;
}

std::map<std::string, std::vector<std::string>> readIndexJson(const std::string& path) {
    std::map<std::string, std::vector<std::string>> words;
    const auto index = testjson::parse(e2e::readFile(path).value_or(""));
    if (!index) return words;
    for (std::size_t i = 0; i < index->keys.size(); ++i)
        for (const auto& link : index->values[i].array) words[index->keys[i]].push_back(link.string);
    return words;
}

// The bundle's words that index.json's words give: each word's surface
// form and its stem key in the language of each of its pages, with the
// pages of every word that gives it, in page order. The runs here have no
// stop words.
std::map<std::string, std::vector<std::string>> bundleWordsOf(
    const std::map<std::string, std::vector<std::string>>& indexWords, const std::vector<sitedex::BundlePage>& pages) {
    std::map<std::string, std::size_t> place;
    for (std::size_t i = 0; i < pages.size(); ++i) place[pages[i].link] = i;
    std::map<std::string, std::set<std::size_t>> found;
    sitedex::analysis::Analyzer::Terms terms;
    for (const auto& [word, links] : indexWords) {
        for (const std::string& link : links) {
            const std::size_t p = place.at(link);
            sitedex::analysis::Analyzer analyzer(pages[p].lang);
            if (!analyzer.analyse(word, nullptr, terms)) continue;
            found[terms.surface].insert(p);
            found[terms.stemKey].insert(p);
        }
    }
    std::map<std::string, std::vector<std::string>> words;
    for (const auto& [word, at] : found)
        for (const std::size_t p : at) words[word].push_back(pages[p].link);
    return words;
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
           {"Im  Garten\narbeiten 14. März ", "Rosen und Garten "}},
          {"/wp/2022/05/ohne", "ohne", "2022-05", "", {"Kein Titel, Datum aus dem Link "}},
          {"/wp", "Start", "", "de", {"Willkommen daheim "}},
          {"/wp/x/seite-mit-namen.html", "Page", "2020-01-02", "en", {"Zweite Sprache "}}}},
        {"titles that do not share a site name stay whole; a page without words is no page of the bundle",
         {{"a.html", "<title>Erste - Alpha</title><div class=entry-content>Wort eins</div>"},
          {"b.html", "<title>Zweite | Beta</title><div class=entry-content>Wort zwei</div>"},
          {"c.html", "<title>Leer</title><div class=entry-content>a b</div>"}},
         {{"/wp/a.html", "Erste - Alpha", "", "", {"Wort eins "}},
          {"/wp/b.html", "Zweite | Beta", "", "", {"Wort zwei "}}}},
        {"two pages that give one link (x/site/ is walked before x/y.html): the earlier stands for it, the "
         "link's words are those of both",
         {{"x/y.html", "<title>Vorne</title><div class=entry-content>Anfang gemeinsam</div>"},
          {"x/site/y.html", "<title>Hinten</title><div class=entry-content>Ende gemeinsam</div>"}},
         {{"/wp/x/y.html", "Hinten", "", "", {"Ende gemeinsam "}}}},
    };
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeSite(c.files);
        const auto r = run();
        ASSERT_EQ(0, r.status) << r.out << r.err;
        const ReadBack b = readBundle(out);
        ASSERT_TRUE(b.ok) << b.manifest;
        EXPECT_EQ(bundleWordsOf(readIndexJson(out + "/index.json"), b.pages), b.words);
        ASSERT_EQ(c.pages.size(), b.pages.size());
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            EXPECT_EQ(c.pages[i].link, b.pages[i].link);
            EXPECT_EQ(c.pages[i].title, b.pages[i].title) << c.pages[i].link;
            EXPECT_EQ(c.pages[i].date, b.pages[i].date) << c.pages[i].link;
            EXPECT_EQ(c.pages[i].lang, b.pages[i].lang) << c.pages[i].link;
            EXPECT_EQ(show(c.pages[i].blocks), show(b.pages[i].blocks)) << c.pages[i].link;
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
    EXPECT_EQ(bundleWordsOf(readIndexJson(out + "/index.json"), first.pages), first.words);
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
