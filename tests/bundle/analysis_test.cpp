// The text analysis of the bundle: its rules on the cases they are about,
// and the shared fixture of real words, which the page's analysis
// (web/sitedex-analysis.js) is held to as well.
#include "bundle/analysis.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "index/pages.h"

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
