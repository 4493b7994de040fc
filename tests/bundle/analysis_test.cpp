// The text analysis of the bundle: its rules on the cases they are about,
// and the shared fixture of real words, which the page's analysis
// (web/sitedex-analysis.js) is held to as well.
#include "bundle/analysis.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "index/index.h"
#include "support/index_text.h"
#include "text/text.h"

namespace {

namespace fs = std::filesystem;
using sitedex::analysis::Analyzer;

const fs::path kFixtures = fs::path(SITEDEX_SOURCE_DIR) / "tests/fixtures/analysis";

// What the bundle makes of a word of a page's text: the index's words of it
// (lower-cased, trimmed of ASCII punctuation, three bytes or more), then
// the analysis. Empty fields where it is no word of the bundle.
struct Analysed {
    std::string surface, folded, stem;
    bool operator==(const Analysed&) const = default;
    friend void PrintTo(const Analysed& a, std::ostream* out) {
        *out << '"' << a.surface << "\" / \"" << a.folded << "\" / \"" << a.stem << '"';
    }
};

Analysed analyseText(std::string_view token, Analyzer& analyzer, const sitedex::StopList& stopList = {}) {
    sitedex::PageState page;
    const std::vector<std::string_view>& words = sitedex::indexedWords(token, stopList, page);
    Analyzer::Terms terms;
    if (words.size() != 1 || !analyzer.analyse(words[0], &stopList.stopWords, terms)) return {};
    Analysed out{terms.surface, {}, terms.stemKey.substr(0, terms.stemKey.size() - 1)};
    analyzer.fold(terms.surface, out.folded);
    EXPECT_EQ(terms.stemKey.back(), sitedex::analysis::kStemMark);
    return out;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

TEST(Analysis, TrimsPunctuationOfAnyLanguageAtTheEdgesOnly) {
    const struct {
        std::string_view word, trimmed;
    } cases[] = {
        {"»backslash«", "backslash"},
        {"„service“", "service"},
        {"‚wort‘", "wort"},
        {"«\u00a0bahn»", "\u00a0bahn"},
        {"(straße)", "straße"},
        {"–wort–", "wort"},
        {"don’t", "don’t"},
        {"e.g.", "e.g"},
        {"«»", ""},
        {"_init_", "init"},
        {"\u00adweich", "weich"},
        {"¿qué?", "qué"},
        {"+<a>+", "a"},
        {"c++", "c"},
        {"$home", "$home"},
        {"100€", "100€"},
    };
    for (const auto& c : cases) EXPECT_EQ(sitedex::analysis::trimPunctuation(c.word), c.trimmed) << c.word;
}

TEST(Analysis, KeepsOnlyWordsWithALetterOrADigitThatAreNoStopWords) {
    sitedex::StopList stopList;
    stopList.stopWords.insert("die");
    Analyzer german("de");
    for (const std::string_view notAWord : {"–", "…", "€€€", "👍👍", "»die«", "„die“", "»a«", "→→→", "©©"})
        EXPECT_EQ(analyseText(notAWord, german, stopList), Analysed{}) << notAWord;
    for (const std::string_view word : {"2024", "100€", "©2024", "§123", "日本語", "Ελληνικά", "ⅻⅻ"})
        EXPECT_NE(analyseText(word, german, stopList), Analysed{}) << word;
}

// What a visitor types and what the page says meet at the stem key, and the
// surface form stays as written, so an exact match is told from a stem one.
TEST(Analysis, WordFormsAndSpellingsMeetAtTheStem) {
    Analyzer german("de-DE");
    Analyzer english("en");
    Analyzer french("fr");
    const struct {
        Analyzer& analyzer;
        std::string_view typed, page;
    } meet[] = {
        {german, "strasse", "Straße"}, {german, "mueller", "Müller"},     {german, "muller", "Müller"},
        {german, "cafe", "Café"},      {german, "gärten", "Garten"},      {german, "baum", "Bäume"},
        {german, "bucher", "Bücher"},  {german, "aerzte", "Ärzte"},       {german, "STRASSE", "STRAẞE"},
        {german, "ueben", "üben"},     {english, "library", "libraries"}, {english, "connections", "connection"},
        {english, "naive", "naïve"},   {english, "cafe", "Café"},         {french, "eleve", "élève"},
    };
    for (const auto& m : meet) {
        const Analysed typed = analyseText(m.typed, m.analyzer), page = analyseText(m.page, m.analyzer);
        EXPECT_EQ(typed.stem, page.stem) << m.typed << " / " << m.page;
        EXPECT_FALSE(typed.stem.empty()) << m.typed;
    }
    EXPECT_EQ(analyseText("Müller", german).surface, "müller");
    EXPECT_NE(analyseText("mueller", german).surface, analyseText("Müller", german).surface);
    // ue after a vowel or in qu is no umlaut: these keep their e.
    for (const std::string_view word : {"feuer", "bauen", "quelle", "neuen"}) {
        std::string folded;
        german.fold(word, folded);
        EXPECT_EQ(folded, word);
    }
    // No letter of another script loses its marks: й is no и.
    std::string folded;
    german.fold("йогурт", folded);
    EXPECT_EQ(folded, "йогурт");
    german.fold("éte\u0301", folded);
    EXPECT_EQ(folded, "ete");
}

TEST(Analysis, LanguagesOfTheSharedTable) {
    std::ifstream in(kFixtures / "languages.tsv");
    ASSERT_TRUE(in) << "languages.tsv missing";
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_EQ(f.size(), 2U) << line;
        EXPECT_EQ(sitedex::analysis::stemmerFor(f[0]), f[1]) << f[0];
        EXPECT_EQ(Analyzer(f[0]).algorithm(), f[1]) << f[0];
        ++lines;
    }
    EXPECT_GT(lines, 30);
}

// The table of Latin letters that fold() takes gives what ICU gives: every
// letter of it alone, beside ASCII and a combining mark, beside letters
// outside it, and every word of the fixture.
TEST(AnalysisFixture, TabledLettersFoldAsByIcu) {
    std::vector<std::string> words;
    for (char32_t cp = 0xA0; cp < 0x370; ++cp) {
        char bytes[4];
        const std::string c(bytes, text::encodeUtf8(cp, bytes));
        for (const std::string& w : {c, "a" + c + "e", c + "\u0301", c + "й", "ue" + c, c + "ß"}) words.push_back(w);
    }
    for (const auto& entry : fs::directory_iterator(kFixtures)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#') words.push_back(splitTabs(line)[0]);
    }
    std::string fast, plain;
    for (const char* lang : {"de", "fr", ""}) {
        const Analyzer analyzer(lang);
        for (const std::string& w : words) {
            analyzer.fold(w, fast);
            analyzer.foldPlain(w, plain);
            EXPECT_EQ(fast, plain) << lang << ": " << w;
        }
    }
}

// The 8-bit stemmers that ASCII words take give what the UTF-8 ones give.
TEST(AnalysisFixture, AsciiWordsStemAsByTheUtf8Stemmer) {
    std::size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(kFixtures)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("words-", 0) != 0 || entry.path().extension() != ".tsv") continue;
        Analyzer analyzer(name.substr(6, name.size() - 6 - 4));
        std::ifstream in(entry.path());
        std::string line, fast, plain;
        while (std::getline(in, line)) {
            const std::vector<std::string> f = splitTabs(line);
            if (line.empty() || line[0] == '#' || f.size() < 2 || f[1].empty()) continue;
            analyzer.stem(f[1], fast);
            analyzer.stemPlain(f[1], plain);
            EXPECT_EQ(fast, plain) << name << ": " << f[1];
            ++compared;
        }
    }
    EXPECT_GT(compared, 10000U);
}

// The terms of an index: forms that trim to another word of it meet it,
// stem keys by each language, and sorted() (by an eight-byte key first)
// orders them as the plain byte order does.
TEST(Analysis, TermTableMergesFormsAndSortsByBytes) {
    sitedex::WordIndex index;
    sitedex::StopList stopList;
    stopList.stopWords.insert("die");
    testsupport::indexText(
        "Garten »garten« „Gärten“ gartenzaun gartenzaunpfahl gartenzaunlatte gärtner »die« – zzz "
        "ab\u00adc abc abcdefgh abcdefghi abcdefgg ÄRA ära 日本語 ÿÿÿ z€z",
        "/a.html", stopList, index);
    const sitedex::analysis::TermTable table(index, stopList.stopWords, {"de", "en", "ja"});
    std::vector<std::string> texts;
    for (sitedex::analysis::TermId t = 0; t < table.size(); ++t) texts.emplace_back(table.text(t));
    std::vector<std::string> plain = texts;
    std::sort(plain.begin(), plain.end());
    std::vector<std::string> sorted;
    for (const sitedex::analysis::TermId t : table.sorted()) sorted.emplace_back(table.text(t));
    EXPECT_EQ(plain, sorted);
    const auto termsOf = [&](std::string_view word, std::size_t lang) {
        const sitedex::WordId w = index.findWordId(word, sitedex::wordHash(word));
        EXPECT_NE(w, sitedex::WordIndex::kNoWordId) << word;
        return table.termsOf(w, lang);
    };
    EXPECT_EQ(termsOf("»garten«", 0).surface, termsOf("garten", 0).surface);
    EXPECT_EQ(termsOf("„gärten“", 0).stem, termsOf("garten", 0).stem);
    EXPECT_EQ(table.text(termsOf("„gärten“", 0).stem), "gart#");
    EXPECT_EQ(table.text(termsOf("„gärten“", 2).stem), "garten#");  // folding alone
    EXPECT_EQ(termsOf("»die«", 0).surface, sitedex::analysis::kNoTerm);
    EXPECT_EQ(termsOf("zzz", 1).surface, termsOf("zzz", 0).surface);
}

// Every line of every words-<lang>.tsv: the word as a page has it, then its
// surface form, folded form and stem (empty: no word of the bundle). With
// SITEDEX_WRITE_FIXTURE set (scripts/make-analysis-fixture), the test
// writes those columns instead.
TEST(AnalysisFixture, EveryWordOfTheSharedFixture) {
    const bool write = std::getenv("SITEDEX_WRITE_FIXTURE") != nullptr;
    int files = 0;
    std::size_t words = 0;
    for (const auto& entry : fs::directory_iterator(kFixtures)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("words-", 0) != 0 || entry.path().extension() != ".tsv") continue;
        ++files;
        const std::string lang = name.substr(6, name.size() - 6 - 4);
        Analyzer analyzer(lang);
        std::ifstream in(entry.path());
        std::string line;
        std::string rewritten;
        int wrong = 0;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') {
                rewritten += line + "\n";
                continue;
            }
            const std::vector<std::string> f = splitTabs(line);
            const Analysed got = analyseText(f[0], analyzer);
            ++words;
            if (write) {
                rewritten += f[0] + "\t" + got.surface + "\t" + got.folded + "\t" + got.stem + "\n";
                continue;
            }
            ASSERT_EQ(f.size(), 4U) << name << ": " << line;
            if (got != Analysed{f[1], f[2], f[3]} && ++wrong <= 20)
                ADD_FAILURE() << name << ": " << f[0] << " gives " << got.surface << " / " << got.folded << " / "
                              << got.stem << ", the fixture " << f[1] << " / " << f[2] << " / " << f[3];
        }
        EXPECT_EQ(wrong, 0) << name;
        if (write) std::ofstream(entry.path()) << rewritten;
    }
    EXPECT_GE(files, 4);
    EXPECT_GT(words, 10000U);
}

}  // namespace
