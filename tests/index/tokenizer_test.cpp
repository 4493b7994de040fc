#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "index/index.h"

namespace {

using Snapshot = std::map<std::string, std::vector<std::string>>;

Snapshot snapshot() {
    Snapshot all;
    for (sitedex::WordId id = 0; id < sitedex::wordCount(); ++id) {
        auto& links = all[std::string(sitedex::wordText(id))];
        for (sitedex::LinkId link : sitedex::wordLinks(id)) links.emplace_back(sitedex::linkText(link));
    }
    return all;
}

class Tokenizer : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        sitedex::clearIndexForTests();
        sitedex::stopWords.clear();
        sitedex::stopPhrases.clear();
    }
    static void stopWords(std::initializer_list<const char*> words) {
        for (const char* w : words) sitedex::stopWords[w] = true;
    }
};

constexpr const char* kPrefix = "/wp/";
constexpr const char* kSearchDir = "../../../offline/";

TEST_F(Tokenizer, WorkedExample) {
    stopWords({"und", "der", "z.b."});
    sitedex::stopPhrases = {"zum beispiel"};
    sitedex::tokenizeAndIndex("Zum Beispiel: Der Öl-Preis (2021) stieg um 3 %, z.B. am Montag! ",
                              "../../../offline/2021/03/post/index.html", kPrefix, kSearchDir);
    const std::vector<std::string> link = {"/wp/2021/03/post"};
    const Snapshot want = {{"öl-preis", link}, {"2021", link}, {"stieg", link}, {"z.b", link}, {"montag", link}};
    EXPECT_EQ(snapshot(), want);
    // Words enter the index in text order.
    ASSERT_EQ(sitedex::wordCount(), 5u);
    EXPECT_EQ(sitedex::wordText(0), "öl-preis");
    EXPECT_EQ(sitedex::wordText(4), "montag");
}

TEST_F(Tokenizer, WordFilters) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"non-ASCII passes length test", "Öl Ol", {"öl"}},
        {"only trim characters", "-- (...) *+* %,", {}},
        {"percent kept inside", "100% 50%)", {"100%", "50%"}},
        {"typographic quotes kept", "„Zitat“ –dash–", {"„zitat“", "–dash–"}},
        {"no-break space splits, zero-width does not", "eins\u00A0zwei drei\u200Bvier", {"eins", "zwei", "drei\u200Bvier"}},
        {"lower-casing", "İSTANBUL GROẞ", {"istanbul", "groß"}},
        {"empty text", "", {}},
        {"white space only", " \t\n\u3000", {}},
    };
    for (const auto& c : cases) {
        sitedex::clearIndexForTests();
        sitedex::tokenizeAndIndex(c.text, "p.html", "", "");
        std::vector<std::string> got;
        for (sitedex::WordId id = 0; id < sitedex::wordCount(); ++id) got.emplace_back(sitedex::wordText(id));
        EXPECT_EQ(got, c.words) << c.name;
    }
}

TEST_F(Tokenizer, StopPhrases) {
    struct Case {
        const char* name;
        std::vector<std::string> phrases;
        const char* text;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"boundaries ignored", {"zum beispiel"}, "zum beispielsatz", {"satz"}},
        {"line feed does not match", {"zum beispiel"}, "Zum\nBeispiel", {"zum", "beispiel"}},
        {"no-break space does not match", {"zum beispiel"}, "zum\u00A0beispiel", {"zum", "beispiel"}},
        {"spaces left by earlier phrase", {"<br>", "kaffee tee"}, "Kaffee<br>Tee milch", {"milch"}},
        {"later phrase runs after, not before", {"kaffee tee", "<br>"}, "Kaffee<br>Tee", {"kaffee", "tee"}},
        {"non-overlapping left to right", {"aa aa"}, "aa aa aa xyz", {"xyz"}},
        {"replacement separates words", {"<br>"}, "eins<br>zwei", {"eins", "zwei"}},
    };
    for (const auto& c : cases) {
        sitedex::clearIndexForTests();
        sitedex::stopPhrases = c.phrases;
        sitedex::tokenizeAndIndex(c.text, "p.html", "", "");
        std::vector<std::string> got;
        for (sitedex::WordId id = 0; id < sitedex::wordCount(); ++id) got.emplace_back(sitedex::wordText(id));
        EXPECT_EQ(got, c.words) << c.name;
    }
}

TEST_F(Tokenizer, WebPath) {
    struct Case {
        const char* path;
        const char* prefix;
        const char* searchDir;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"../../../offline/index.html", kPrefix, kSearchDir, "/wp"},
        {"../../../offline/2021/03/post/index.html", kPrefix, kSearchDir, "/wp/2021/03/post"},
        {"../../../offline/about.html", kPrefix, kSearchDir, "/wp/about.html"},
        {"../../../offline/2021/Index.html", kPrefix, kSearchDir, "/wp/2021/Index.html"},
        {"site/about.html", kPrefix, "./site/", "/wp/site/about.html"},
        {"a/data/x.html", kPrefix, "a/", "/wp/datx.html"},
        {"about.html", "/wp", "", "/wpabout.html"},
        {"2021/index.html", "/wp", "", "/wp2021"},
        {"index.html", "", "", "index.html"},
        {"index.html", "/", "", ""},
        {"x/index.html/index.html", "/", "", "/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sitedex::webPath(c.path, c.prefix, c.searchDir), c.want) << c.path << " " << c.searchDir;
}

TEST_F(Tokenizer, EachPageLinkOncePerWord) {
    // Two page paths that give the same link "/wp/post", interleaved with
    // a third page, through separate page states.
    sitedex::PageState a, b, c;
    sitedex::tokenizeAndIndex("alpha beta", "src/post/index.html", kPrefix, "src/", a);
    sitedex::tokenizeAndIndex("beta gamma", "src/post", kPrefix, "src/", b);
    sitedex::tokenizeAndIndex("alpha other", "src/other.html", kPrefix, "src/", c);
    sitedex::tokenizeAndIndex("alpha gamma delta alpha", "src/post/index.html", kPrefix, "src/", a);
    sitedex::tokenizeAndIndex("delta", "src/post", kPrefix, "src/", b);
    const Snapshot want = {{"alpha", {"/wp/post", "/wp/other.html"}},
                           {"beta", {"/wp/post"}},
                           {"gamma", {"/wp/post"}},
                           {"other", {"/wp/other.html"}},
                           {"delta", {"/wp/post"}}};
    EXPECT_EQ(snapshot(), want);
    EXPECT_EQ(sitedex::linkCount(), 2u);
}

TEST_F(Tokenizer, RepeatedBlocksAndReusedState) {
    sitedex::PageState page;
    sitedex::tokenizeAndIndex("eins zwei eins", "one.html", "/", "", page);
    sitedex::tokenizeAndIndex("zwei drei", "one.html", "/", "", page);
    sitedex::tokenizeAndIndex("drei", "two.html", "/", "", page);  // same state, next page
    sitedex::tokenizeAndIndex("eins drei", "one.html", "/", "", page);  // and back again
    // The same block once more with a fresh state changes nothing.
    sitedex::tokenizeAndIndex("zwei drei", "one.html", "/", "");
    const Snapshot want = {{"eins", {"/one.html"}}, {"zwei", {"/one.html"}}, {"drei", {"/one.html", "/two.html"}}};
    EXPECT_EQ(snapshot(), want);

    ASSERT_NE(sitedex::findWord("drei"), nullptr);
    EXPECT_EQ(sitedex::findWord("drei")->size(), 2u);
    EXPECT_EQ(sitedex::findWord("vier"), nullptr);
    EXPECT_TRUE(sitedex::isAlreadyIn(*sitedex::findWord("drei"), sitedex::findWord("eins")->front()));
}

TEST_F(Tokenizer, StateSurvivesIndexReset) {
    sitedex::PageState page;
    sitedex::tokenizeAndIndex("eins", "one.html", "/", "", page);
    sitedex::clearIndexForTests();
    sitedex::tokenizeAndIndex("zwei eins", "one.html", "/", "", page);
    const Snapshot want = {{"eins", {"/one.html"}}, {"zwei", {"/one.html"}}};
    EXPECT_EQ(snapshot(), want);
}

TEST_F(Tokenizer, SortedWordsByBytes) {
    // Shared eight-byte prefixes, words that are prefixes of others, bytes
    // above 0x7F and a NUL byte inside a word.
    const std::string text = std::string("zeitungsartikel zeitungsart zeitungsartikelchen äpfel apfel zzz ") +
                             std::string("abc\0d abc abcd\x01", 15) + " zeitungs";
    sitedex::tokenizeAndIndex(text, "p.html", "/", "");
    std::vector<std::string> got;
    for (sitedex::WordId id : sitedex::sortedWords()) got.emplace_back(sitedex::wordText(id));
    const std::vector<std::string> want = {
        "abc", std::string("abc\0d", 5), std::string("abcd\x01", 5), "apfel", "zeitungs", "zeitungsart",
        "zeitungsartikel", "zeitungsartikelchen", "zzz", "äpfel",
    };
    EXPECT_EQ(got, want);
}

TEST_F(Tokenizer, ConcurrentWorkers) {
    // Eight workers, each indexing its own pages block by block; every
    // word must end with each page's link exactly once.
    constexpr int kWorkers = 8, kPages = 25;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([w] {
            sitedex::PageState page;
            for (int p = 0; p < kPages; ++p) {
                const std::string number = std::to_string(p);
                std::string path = "w";
                path += std::to_string(w);
                path += "/p";
                path += number;
                path += ".html";
                sitedex::tokenizeAndIndex("gemeinsam wort" + number, path, "/", "", page);
                sitedex::tokenizeAndIndex("gemeinsam allen", path, "/", "", page);
                // A second path per page that shares the page's link.
                std::string samePage = "./";
                samePage += path;
                sitedex::tokenizeAndIndex("allen", samePage, "/", "./", page);
            }
        });
    }
    for (auto& t : workers) t.join();
    const Snapshot got = snapshot();
    ASSERT_EQ(got.size(), 2u + kPages);
    EXPECT_EQ(got.at("gemeinsam").size(), size_t(kWorkers * kPages));
    EXPECT_EQ(got.at("allen").size(), size_t(kWorkers * kPages));
    EXPECT_EQ(got.at("wort7").size(), size_t(kWorkers));
}

}  // namespace
