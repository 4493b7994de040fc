// Whole runs over small sites: output files, content extraction, the
// interactive search and many pages under a small descriptor limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "app/e2e_support.h"
#include "support/adoption_storm.h"

namespace {

using Lines = std::vector<std::string>;

// No newline follows "Suche: " and piped input is not echoed, so in captured output the first line
// of an answer stands directly behind the prompt, as in "Suche: Treffer in 2 Dateien."
const std::string kPrompt = "\nEnde der Suche durch Eingabe von exit\nSuche: ";

// The working folder lies three levels below the temporary one, so that the default
// ../../../offline/ leads from a/b/c back to this test's own offline folder. cwd and offline are
// built from tmp and must stay declared after it.
struct Site : ::testing::Test {
    e2e::TempDir tmp;
    std::string cwd = tmp / "a/b/c";
    std::string offline = tmp / "offline";
    e2e::RunOptions options;

    void SetUp() override {
        e2e::makeDirs(cwd);
        e2e::makeDirs(offline);
        options.cwd = cwd;
        options.argv0 = "sitedex";
    }

    // The default site below ../../../offline/, with stop words.
    void writeBlogSite() const {
        // These stop words occur in the pages below, in other cases too ("Ein"), so their absence
        // from the expected word list shows that the filter works after lowercasing.
        e2e::writeFile(cwd + "/stop-words.txt", "ein\nmit\nund\n");
        e2e::writeFile(offline + "/index.html",
                       "<html><body><header class=\"entry-header\">Startseite</header>"
                       "<div class=\"entry-content\">Willkommen und GRÜSSE</div></body></html>");
        // The comma must not stick to "beispiel", and the paragraph stands outside any content
        // block, so "ignoriert" must not be indexed.
        e2e::writeFile(offline + "/2021/03/some-post/index.html",
                       "<!DOCTYPE html><div class=\"entry-content\">Ein Beispiel, mit W\xC3\xB6rtern.</div>"
                       "<p>Ignoriert</p>");
        e2e::writeFile(offline + "/about.html", "<div class=\"entry-info\">R&amp;D Kontakt</div>");
        // This page and the author page below each cause a message, but neither word may reach the
        // index, the word list or the count of 7. The index.html inside 2021/03/ is kept, so the
        // year alone does not exclude a page.
        e2e::writeFile(offline + "/2021/index.html", "<div class=\"entry-content\">Archivwort</div>");
        e2e::writeFile(offline + "/author/jo/index.html", "<div class=\"entry-content\">Autorwort</div>");
    }
};

// Compared byte for byte, including the semicolon after baseURL and the missing colon after help.
// Source and target are the same folder by default, so the output files land beside the pages.
const std::string kEcho =
    "sitedex\nsourceDir: ../../../offline/\ntargetDir: ../../../offline/\nbaseURL; https://example.com\n"
    "prefix: /wp/\ncli: false\nhelp false\n";

TEST_F(Site, OutputFilesAndMessagesOfADefaultRun) {
    writeBlogSite();
    auto r = e2e::runSitedex({}, options);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("", r.err);

    EXPECT_EQ(
        "{\n"
        "  \"beispiel\": [\n    \"/wp/2021/03/some-post\"\n  ],\n"
        "  \"grüsse\": [\n    \"/wp\"\n  ],\n"
        "  \"kontakt\": [\n    \"/wp/about.html\"\n  ],\n"
        "  \"r\\u0026d\": [\n    \"/wp/about.html\"\n  ],\n"
        "  \"startseite\": [\n    \"/wp\"\n  ],\n"
        "  \"willkommen\": [\n    \"/wp\"\n  ],\n"
        "  \"w\xC3\xB6rtern\": [\n    \"/wp/2021/03/some-post\"\n  ]\n"
        "}",
        e2e::readFile(offline + "/index.json"));
    // The order is by bytes: "wörtern" comes after "willkommen" because the first byte of ö, 0xC3,
    // is greater than any ASCII letter. The ampersand is plain here, unlike in index.json.
    EXPECT_EQ("beispiel\ngrüsse\nkontakt\nr&d\nstartseite\nwillkommen\nw\xC3\xB6rtern\n",
              e2e::readFile(offline + "/wordlist.txt"));

    // The sitemap's entries come in no fixed order: compare them as a set.
    std::string sitemap = e2e::readFile(offline + "/sitemap.xml").value_or("");
    // The dates are blanked so that entries can be compared as fixed text. A date of another form
    // would not match the pattern and would make the comparison below fail.
    sitemap = std::regex_replace(sitemap, std::regex("<lastmod>\\d{4}-\\d{2}-\\d{2}</lastmod>"), "<lastmod/>");
    Lines lines = e2e::splitLines(sitemap);
    ASSERT_EQ(2u + 3 * 6 + 1, lines.size()) << sitemap;
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", lines[0]);
    EXPECT_TRUE(lines[1].starts_with("<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\""));
    EXPECT_EQ("</urlset>", lines.back());
    EXPECT_FALSE(sitemap.ends_with("\n"));
    Lines entries;
    for (std::size_t i = 2; i + 6 <= lines.size() - 1; i += 6) {
        std::string entry;
        for (std::size_t j = i; j < i + 6; ++j) entry += lines[j] + "\n";
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end());
    auto entry = [](const std::string& loc) {
        return "  <url>\n    <loc>" + loc +
               "</loc>\n    <lastmod/>\n    <changefreq>weekly</changefreq>\n    <priority>0.8</priority>\n  "
               "</url>\n";
    };
    Lines expectedEntries = {entry("https://example.com/wp"), entry("https://example.com/wp/2021/03/some-post"),
                             entry("https://example.com/wp/about.html")};
    std::sort(expectedEntries.begin(), expectedEntries.end());
    EXPECT_EQ(expectedEntries, entries);

    // Messages: the echo, the two filter messages in any order, then the
    // output step and the closing count.
    ASSERT_TRUE(r.out.starts_with(kEcho)) << r.out;
    Lines rest = e2e::splitLines(r.out.substr(kEcho.size()));
    ASSERT_EQ(11u, rest.size()) << r.out;
    // Each of the two filter messages brings an empty line with it, so four lines are sorted
    // together and the empty ones come first. The seven lines after them have a fixed order and
    // are compared as they stand.
    Lines filter(rest.begin(), rest.begin() + 4);
    std::sort(filter.begin(), filter.end());
    EXPECT_EQ((Lines{"", "", "ausgefiltert: ../../../offline/2021/index.html",
                     "verarbeitet: ../../../offline/author/jo/index.html"}),
              filter);
    std::string marker = e2e::readFile(offline + "/rsync_schalter.txt").value_or("");
    // 19 characters of time and a newline. The check has to stop the test here, since the first 19
    // characters are reused below to prove that the message shows the same time as the file.
    ASSERT_EQ(20u, marker.size());
    EXPECT_TRUE(std::regex_match(marker, std::regex("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n")));
    EXPECT_EQ((Lines{
                  "✅ Datei ../../../offline/index.json  wurde erfolgreich mit 7 Einträgen erstellt.",
                  "✅ Datei ../../../offline/sitemap.xml  wurde mit 3 internen Seiten-URL erstellt.",
                  "✅ Datei ../../../offline/wordlist.txt  wurde erfolgreich mit 7  Wörtern erstellt.",
                  "Zeitstempel: " + marker.substr(0, 19),
                  "✅ Datei wurde erstellt. ../../../offline/rsync_schalter.txt",
                  "",
                  "Anzahl=7",
              }),
              Lines(rest.begin() + 4, rest.end()));
}

// A name cannot steer the terminal or cron mail: each line that shows a
// page path, a link or an output path writes the name's control characters
// as escapes, so no line can be hidden or faked; index.json keeps the bytes
// (escaped as JSON escapes them). The settings echo shows the command line
// as given: the operator's own.
TEST_F(Site, ControlCharactersOfNamesAreEscapedOnEveryLine) {
    // The name holds a sequence that hides text, a whole line that imitates the success message, a
    // sequence that sets the window title, and U+009B, the one-character form of ESC [. It has no
    // slash, so it stays a single folder name.
    const std::string evil = "\x1b[8m\n✅ Datei wurde erstellt. rsync_schalter.txt\n\x1b]0;x\a\xC2\x9b";
    const std::string shown = R"(\x1b[8m\n✅ Datei wurde erstellt. rsync_schalter.txt\n\x1b]0;x\a\u009b)";
    const std::string folder = tmp / ("site/" + evil);
    e2e::writeFile(cwd + "/stop-words.txt", "");
    e2e::writeFile(folder + "/index.html", "<div class=entry-content>Giftwort</div>");
    e2e::writeFile(folder + "/2021/index.html", "<div class=entry-content>Archiv</div>");
    e2e::writeFile(folder + "/author/index.html", "<div class=entry-content>Autor</div>");
    // This page goes past the parser's bound, which brings the Hinweis line, a further kind of
    // message with a path in it, into the checked output.
    e2e::writeFile(folder + "/sturm.html",
                   "<div class=entry-content>" + testsupport::adoptionStorm(256 << 10) + "</div>");
    const std::string target = "out\x1b[8m\xC2\x9b";
    const std::string targetShown = R"(out\x1b[8m\u009b)";
    e2e::makeDirs(cwd + "/" + target);
    options.stdinText = "giftwort\n";
    const e2e::RunResult r = e2e::runSitedex({"-if", "../../../site", "-of", target, "-cli"}, options);
    ASSERT_EQ(0, r.status) << r.out << r.err;

    // The echo repeats the target folder with its raw control bytes, so everything up to its last
    // line is cut off. Otherwise the byte check below would fail on it.
    const std::string echo = "\nhelp false\n";
    const std::size_t start = r.out.find(echo);
    ASSERT_NE(std::string::npos, start) << r.out;
    const std::string said = r.out.substr(start + echo.size());
    const Lines lines = e2e::splitLines(said);
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (const std::string& line : {
             "ausgefiltert: ../../../site/" + shown + "/2021/index.html",
             "verarbeitet: ../../../site/" + shown + "/author/index.html",
             "Hinweis: ../../../site/" + shown + "/sturm.html nicht indexiert: Seite zu groß für den Speicher",
             "✅ Datei " + targetShown + "/index.json  wurde erfolgreich mit 1 Einträgen erstellt.",
             "✅ Datei " + targetShown + "/wordlist.txt  wurde erfolgreich mit 1  Wörtern erstellt.",
             "✅ Datei wurde erstellt. " + targetShown + "/rsync_schalter.txt",
             " - /wp/" + shown,
         })
        EXPECT_TRUE(has(line)) << line << "\n" << said;
    // If the newlines in the folder's name were printed raw, its middle part would stand as
    // exactly this line.
    EXPECT_FALSE(has("✅ Datei wurde erstellt. rsync_schalter.txt")) << said;
    for (std::size_t i = 0; i < said.size(); ++i) {
        // Where char is signed, the bytes of umlauts and of the check mark would be negative and
        // count as control characters without this cast.
        const auto c = static_cast<unsigned char>(said[i]);
        EXPECT_TRUE((c >= 0x20 && c != 0x7F) || c == '\n') << "control byte " << int(c) << " at " << i;
        // In UTF-8 the C1 controls U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F; from 0xA0
        // on the characters are printable.
        if (c == 0xC2 && i + 1 < said.size()) {
            EXPECT_FALSE(static_cast<unsigned char>(said[i + 1]) < 0xA0) << "C1 control at " << i;
        }
    }
    const std::string json = e2e::readFile(cwd + "/" + target + "/index.json").value_or("");
    EXPECT_NE(std::string::npos,
              json.find(R"("/wp/\u001b[8m\n✅ Datei wurde erstellt. rsync_schalter.txt\n\u001b]0;x\u0007)"
                        "\xC2\x9b\""))
        << json;
}

TEST_F(Site, InteractiveSearchAnswersFromTheIndex) {
    writeBlogSite();
    // Case does not matter, and the second query finds its page although "mehr" is in no page.
    // "exit." and "be" are ordinary queries without a hit: neither ends the search, and a mere
    // beginning of "beispiel" does not match. "  Exit  " does end it despite case and blanks, so
    // "kontakt" is never answered: seven lines, six prompts.
    options.stdinText = "Beispiel\nW\xC3\x96RTERN und mehr\nexit.\nbe\nR&D\n  Exit  \nkontakt\n";
    auto r = e2e::runSitedex({"-cli"}, options);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    std::size_t start = r.out.find(kPrompt);
    ASSERT_NE(std::string::npos, start) << r.out;
    EXPECT_EQ(kPrompt + "Treffer in 1 Dateien.\n - /wp/2021/03/some-post\n" +      //
                  kPrompt + "Treffer in 1 Dateien.\n - /wp/2021/03/some-post\n" +  //
                  kPrompt + "Nichts gefunden.\n" +                                 //
                  kPrompt + "Nichts gefunden.\n" +                                 //
                  kPrompt + "Treffer in 1 Dateien.\n - /wp/about.html\n" +         //
                  kPrompt + "\nAnzahl=7\n",
              r.out.substr(start));
}

TEST_F(Site, SearchForAWordOnSeveralPagesAndEndAtAnEmptyLine) {
    e2e::writeFile(cwd + "/stop-words.txt", "");
    e2e::writeFile(cwd + "/site/a.html", "<div class=entry-content>Haus Maus</div>");
    e2e::writeFile(cwd + "/site/b.html", "<div class=entry-content>haus</div>");
    options.stdinText = "haus\n\nmaus\n";
    auto r = e2e::runSitedex({"-cli", "-if", "site", "-of", "out"}, options);
    std::size_t start = r.out.find(kPrompt);
    ASSERT_NE(std::string::npos, start) << r.out;
    Lines search = e2e::splitLines(r.out.substr(start));
    ASSERT_EQ(9u, search.size()) << r.out;
    EXPECT_EQ("Suche: Treffer in 2 Dateien.", search[2]);
    Lines links(search.begin() + 3, search.begin() + 5);
    std::sort(links.begin(), links.end());
    EXPECT_EQ((Lines{" - /wp/a.html", " - /wp/b.html"}), links);
    EXPECT_TRUE(r.out.ends_with("\nAnzahl=2\n"));
    EXPECT_EQ(std::string::npos, r.out.find("Treffer in 1"));  // "maus" was never asked
}

TEST_F(Site, SearchEndsAtTheEndOfInput) {
    e2e::writeFile(cwd + "/stop-words.txt", "");
    e2e::writeFile(cwd + "/site/a.html", "<div class=entry-content>Haus</div>");
    // With no input there is one prompt and no answer. "haus" without a newline is still answered,
    // and only the second prompt meets the end of input.
    for (std::string input : {"", "haus"}) {
        options.stdinText = input;
        auto r = e2e::runSitedex({"-cli", "-if", "site", "-of", "out"}, options);
        std::size_t start = r.out.find(kPrompt);
        ASSERT_NE(std::string::npos, start) << r.out;
        std::string answers = input.empty() ? "" : "Treffer in 1 Dateien.\n - /wp/a.html\n" + kPrompt;
        EXPECT_EQ(kPrompt + answers + "\nAnzahl=1\n", r.out.substr(start));
    }
}

TEST_F(Site, ContentExtractionLimitsAndUnreadablePages) {
    e2e::writeFile(cwd + "/stop-words.txt", "");
    // The content block is the depth-th open div: depth 510 means 509 plain divs around it. No div
    // of this chain is closed. The entry-info block ahead of them shows whether a page that is too
    // deep still yields its shallow words.
    auto nested = [](int depth, const std::string& word) {
        std::string page = "<div class=entry-info>vor" + word + "</div>";
        for (int i = 1; i < depth; ++i) page += "<div>";
        return page + "<div class=entry-content>" + word;
    };
    e2e::writeFile(cwd + "/site/deep510.html", nested(510, "tief"));
    e2e::writeFile(cwd + "/site/deep511.html", nested(511, "zutief"));
    e2e::writeFile(cwd + "/site/empty.html", "");
    // "normal" is expected in the word list, so a second class attribute counts even though the
    // first one does not match.
    e2e::writeFile(cwd + "/site/plain.html", "<div class=\"x\" class=\"entry-content\">normal</div>");
    e2e::makeDirs(cwd + "/site/folder");
    // The link's name looks like a page but leads to a folder, so it cannot be read as one. The
    // run must still end with status 0.
    ASSERT_EQ(0, ::symlink("folder", (cwd + "/site/dir.html").c_str()));
    e2e::makeDirs(cwd + "/out");
    auto r = e2e::runSitedex({"-if", "site", "-of", "out"}, options);
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nAnzahl=3\n")) << r.out;
    // Neither "zutief" nor "vorzutief" appears: one level too many drops the whole page, including
    // the block before the nesting.
    EXPECT_EQ("normal\ntief\nvortief\n", e2e::readFile(cwd + "/out/wordlist.txt"));
}

TEST_F(Site, ManyPagesUnderASmallDescriptorLimitLoseNothing) {
    e2e::writeFile(cwd + "/stop-words.txt", "");
    const int kPages = 2000;
    std::string expected;
    for (int i = 0; i < kPages; ++i) {
        char word[16];
        // Padding to four digits makes the order of creation the sorted order, so the expected
        // list can be built in the loop without sorting.
        std::snprintf(word, sizeof word, "wort%04d", i);
        e2e::writeFile(cwd + "/site/" + std::to_string(i % 10) + "/p" + std::to_string(i) + ".html",
                       std::string("<div class=entry-content>") + word + "</div>");
        expected += std::string(word) + "\n";
    }
    e2e::makeDirs(cwd + "/out");
    options.maxOpenFiles = 64;
    options.timeoutSeconds = 120;
    auto r = e2e::runSitedex({"-if", "site", "-of", "out"}, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nAnzahl=2000\n")) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
    EXPECT_EQ(expected, e2e::readFile(cwd + "/out/wordlist.txt"));
}

}  // namespace
