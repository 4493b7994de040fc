// Option parsing, usage listing, help text and the small text helpers of
// the run sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_internal.h"

namespace sitedex {
namespace {

// Calls the option parser and the text helpers directly and compares their results with literal
// expectations. Parsing is table-driven: each row pairs an argument list with a verdict and,
// depending on that verdict, the settings and leftovers or the error text to compare. The
// remaining tests pin the usage listing, the help text, the settings echo and the notice for stray
// arguments character by character, so a change of wording or spacing in the program needs the
// same change here.
struct ParseCase {
    std::vector<std::string_view> args;
    ParseVerdict verdict;
    Settings expected;                   // compared on Run
    std::vector<std::string> leftovers;  // compared on Run
    std::string error;                   // compared on Error
};

// Starts from default settings, so a row states only the fields its arguments change. The
// parameter is a plain function pointer, which a lambda converts to only if it captures nothing.
Settings with(void (*change)(Settings&)) {
    Settings s;
    change(s);
    return s;
}

// Compares field by field so that a failure shows which setting differs, and goes on after a
// mismatch. A field added to `Settings` needs its own line here, otherwise a wrong value passes
// unnoticed.
void expectSettings(const Settings& want, const Settings& got) {
    EXPECT_EQ(want.sourceDir, got.sourceDir);
    EXPECT_EQ(want.targetDir, got.targetDir);
    EXPECT_EQ(want.prefix, got.prefix);
    EXPECT_EQ(want.baseURL, got.baseURL);
    EXPECT_EQ(want.bundle, got.bundle);
    EXPECT_EQ(want.cli, got.cli);
    EXPECT_EQ(want.help, got.help);
    EXPECT_EQ(want.version, got.version);
}

// The rows fix how parsing ends. The first argument that is not an option stops it and is kept
// with everything after it, so "x -of y" leaves all three; "--" also stops it but is dropped,
// while a lone "-" is kept. "-h" stops at once, so the unknown "-bogus" behind it is not reported,
// whereas "-help" is an ordinary truth option and a later "-x" is still an error. A value starts
// after the first "=", so "-prefix=a=b" gives "a=b".
TEST(ParseOptions, Table) {
    const std::vector<ParseCase> cases = {
        {{}, ParseVerdict::Run, Settings{}, {}, ""},
        {{"-if=./site"}, ParseVerdict::Run, with([](Settings& s) { s.sourceDir = "./site"; }), {}, ""},
        {{"--if=./site"}, ParseVerdict::Run, with([](Settings& s) { s.sourceDir = "./site"; }), {}, ""},
        {{"-if", "./site"}, ParseVerdict::Run, with([](Settings& s) { s.sourceDir = "./site"; }), {}, ""},
        {{"-if="}, ParseVerdict::Run, with([](Settings& s) { s.sourceDir = ""; }), {}, ""},
        {{"-if", ""}, ParseVerdict::Run, with([](Settings& s) { s.sourceDir = ""; }), {}, ""},
        {{"-prefix=a=b"}, ParseVerdict::Run, with([](Settings& s) { s.prefix = "a=b"; }), {}, ""},
        // A text option takes the next argument whatever it looks like.
        {{"-if", "-of"}, ParseVerdict::Run, with([](Settings& s) { s.sourceDir = "-of"; }), {}, ""},
        {{"-of", "x", "-of", "y"}, ParseVerdict::Run, with([](Settings& s) { s.targetDir = "y"; }), {}, ""},
        {{"-baseURL", "https://a.b", "-prefix", "/"},
         ParseVerdict::Run,
         with([](Settings& s) {
             s.baseURL = "https://a.b";
             s.prefix = "/";
         }),
         {},
         ""},
        {{"-cli"}, ParseVerdict::Run, with([](Settings& s) { s.cli = true; }), {}, ""},
        {{"--cli=T"}, ParseVerdict::Run, with([](Settings& s) { s.cli = true; }), {}, ""},
        {{"-cli", "-cli=False"}, ParseVerdict::Run, Settings{}, {}, ""},
        {{"-bundle"}, ParseVerdict::Run, with([](Settings& s) { s.bundle = true; }), {}, ""},
        {{"--bundle=0"}, ParseVerdict::Run, Settings{}, {}, ""},
        {{"-help=0"}, ParseVerdict::Run, Settings{}, {}, ""},
        {{"-help"}, ParseVerdict::Run, with([](Settings& s) { s.help = true; }), {}, ""},
        {{"--version"}, ParseVerdict::Run, with([](Settings& s) { s.version = true; }), {}, ""},
        {{"-version=f", "x"}, ParseVerdict::Run, Settings{}, {"x"}, ""},
        // A truth-value option never takes the next argument.
        {{"-cli", "false"}, ParseVerdict::Run, with([](Settings& s) { s.cli = true; }), {"false"}, ""},
        {{"./site", "./out"}, ParseVerdict::Run, Settings{}, {"./site", "./out"}, ""},
        {{"x", "-of", "y"}, ParseVerdict::Run, Settings{}, {"x", "-of", "y"}, ""},
        {{"--", "-cli"}, ParseVerdict::Run, Settings{}, {"-cli"}, ""},
        {{"-", "-cli"}, ParseVerdict::Run, Settings{}, {"-", "-cli"}, ""},
        {{"", "-cli"}, ParseVerdict::Run, Settings{}, {"", "-cli"}, ""},
        {{"-h"}, ParseVerdict::Usage, Settings{}, {}, ""},
        {{"--h=1"}, ParseVerdict::Usage, Settings{}, {}, ""},
        {{"-cli", "-h", "-bogus"}, ParseVerdict::Usage, Settings{}, {}, ""},
        {{"-x"}, ParseVerdict::Error, Settings{}, {}, "flag provided but not defined: -x"},
        {{"-H"}, ParseVerdict::Error, Settings{}, {}, "flag provided but not defined: -H"},
        {{"-IF=a"}, ParseVerdict::Error, Settings{}, {}, "flag provided but not defined: -IF"},
        {{"-x="}, ParseVerdict::Error, Settings{}, {}, "flag provided but not defined: -x"},
        {{"---if"}, ParseVerdict::Error, Settings{}, {}, "bad flag syntax: ---if"},
        {{"-=x"}, ParseVerdict::Error, Settings{}, {}, "bad flag syntax: -=x"},
        {{"--=x"}, ParseVerdict::Error, Settings{}, {}, "bad flag syntax: --=x"},
        {{"-cli=yes"}, ParseVerdict::Error, Settings{}, {}, "invalid boolean value \"yes\" for -cli: parse error"},
        {{"-help="}, ParseVerdict::Error, Settings{}, {}, "invalid boolean value \"\" for -help: parse error"},
        {{"-version=yes"},
         ParseVerdict::Error,
         Settings{},
         {},
         "invalid boolean value \"yes\" for -version: parse error"},
        {{"-Version"}, ParseVerdict::Error, Settings{}, {}, "flag provided but not defined: -Version"},
        {{"-cli=a\"b"}, ParseVerdict::Error, Settings{}, {}, "invalid boolean value \"a\\\"b\" for -cli: parse error"},
        {{"-of"}, ParseVerdict::Error, Settings{}, {}, "flag needs an argument: -of"},
        {{"-help", "-x"}, ParseVerdict::Error, Settings{}, {}, "flag provided but not defined: -x"},
        {{"-x", "-help"}, ParseVerdict::Error, Settings{}, {}, "flag provided but not defined: -x"},
    };
    for (const ParseCase& c : cases) {
        std::string shown;
        // Brackets make empty arguments visible in the trace: "-if" followed by "" shows as
        // "[-if][]".
        for (auto a : c.args) shown.append("[").append(a).append("]");
        SCOPED_TRACE(shown);
        ParsedOptions got = parseOptions(c.args);
        // A wrong verdict ends the whole test, and later rows do not run, because the comparisons
        // below depend on it. Mismatches in those comparisons only get recorded.
        ASSERT_EQ(c.verdict, got.verdict) << got.error;
        // Settings and leftovers count only for `Run`. The row "-cli -h -bogus" lists default
        // settings although "-cli" came first, and that is never compared.
        if (c.verdict == ParseVerdict::Run) {
            expectSettings(c.expected, got.settings);
            EXPECT_EQ(c.leftovers, got.leftovers);
        }
        if (c.verdict == ParseVerdict::Error) { EXPECT_EQ(c.error, got.error); }
    }
}

// Text options show "string" and their default, truth options neither, and "-h" is not listed. The
// man page test reads this same layout back with a regular expression, so the indents, the tab and
// the form of the default matter there too.
TEST(UsageText, ListsOptionsSortedWithDefaults) {
    const std::string expected =
        "Usage of ./bin/sitedex:\n"
        "  -baseURL string\n"
        "    \tBaseURL der Webseite zum Eintrag in die Sitemap.xml (default \"https://example.com\")\n"
        "  -bundle\n"
        "    \tZusätzlich das Suchbündel für die Suchseite im Ordner sitedex/ erstellen\n"
        "  -cli\n"
        "    \tAm Ende des Programms testweise manuell in der Kommandozeile eine Suche durchführen\n"
        "  -help\n"
        "    \tAnzeige eines kleinen Hilfetextes\n"
        "  -if string\n"
        "    \tVerzeichnis mit den einzulesenden HTML-Dateien (default \"../../../offline/\")\n"
        "  -of string\n"
        "    \tAusgabeverzeichnis für die Datei index.json (default \"../../../offline/\")\n"
        "  -prefix string\n"
        "    \tPrefix für die Links der Suchergebnisse falls online die HTML-Daten nicht im "
        "Hauptverzeichnis der Domain liegen (default \"/wp/\")\n"
        "  -version\n"
        "    \tAnzeige der Programmversion\n";
    // The name is printed as given, with its path.
    EXPECT_EQ(expected, usageText("./bin/sitedex"));
}

TEST(HelpText, LinesWithProgramName) {
    const std::string text = helpText("sitedex");
    // The count closes the gap between the two checks below. The start covers 19 lines and the end
    // 5, sharing the "Fehlercodes:" line, so 19 + 5 - 1 = 23 leaves no room for an extra line
    // between them.
    EXPECT_EQ(23, std::count(text.begin(), text.end(), '\n'));
    // Some separator lines hold a single space and others are empty; the comparison tells them
    // apart.
    EXPECT_TRUE(text.starts_with(
        "Aufruf des Programmes mit:\n"
        "sitedex  --if=[Inputpath] --of=[Outputpath] -prefix=/wp -help Anzeige des Hilfetextes\n"
        "\n"
        "if = Quellverzeichnis: dort liegen die zu durchsuchenden Dateien\n"
        " \n"
        "of = Zielverzeichnis: dort wird das Érgebnis als indx.json abgelegt\n"
        " \n"
        "prefix =  Präfix für die Dateinamen als Link auf dem Zielrechner Default: /wp/posts\n"
        "          hier bitte keinen Pfadseperator am Ende angeben !\n"
        " \n"
        "baseURL = URL der Startseit (für Eintrag in sitemap.xml)\n"
        "\n"
        "bundle = Zusätzlich das Suchbündel für die Suchseite im Ordner sitedex/ des Zielverzeichnisses erstellen\n"
        " \n"
        "cli =  Am Ende des Programms können Sie testmweise manuell nach Begriffen auf der Kommandozeile "
        "suchen\n"
        " \n"
        "version = Anzeige der Programmversion\n"
        " \n"
        "Fehlercodes:\n"))
        << text;
    EXPECT_TRUE(
        text.ends_with("Fehlercodes:\n"
                       "2: Fehler beim Scannen der Dateien\n"
                       "3. Fehler beim Schreiben der Datei index.json\n"
                       "4. Fehler beim Anlegen der Datei rsync_schalter.txt\n"
                       "5. Fehler beim Beschreiben der Datei rsync_schalter.txt\n"));
}

// Trailing slashes are dropped before the last element is taken, so "a/b/" gives "b". Two inputs
// have no element left: the empty path becomes "." and a path of slashes alone becomes "/".
TEST(ExeName, LastPathElement) {
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {"sitedex", "sitedex"},
        {"./sitedex", "sitedex"},
        {"/usr/bin/sitedex", "sitedex"},
        {"a/b/", "b"},
        {"a//", "a"},
        {"", "."},
        {"/", "/"},
        {"///", "/"},
        {"/x", "x"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(name, exeName(path)) << "[" << path << "]";
}

// Only the end of the text is looked at. Existing double slashes stay, and "./a/../b" gets its
// slash without being resolved.
TEST(EnsureTrailingSeparator, AddsOneSlashOnlyWhenMissing) {
    EXPECT_EQ("site/", ensureTrailingSeparator("site"));
    EXPECT_EQ("site/", ensureTrailingSeparator("site/"));
    EXPECT_EQ("site//", ensureTrailingSeparator("site//"));
    // An empty path turns into "/", the root directory, and not into the current one.
    EXPECT_EQ("/", ensureTrailingSeparator(""));
    EXPECT_EQ("./a/../b/", ensureTrailingSeparator("./a/../b"));
}

TEST(SettingsEcho, SevenLinesAsParsed) {
    Settings s;
    // An empty folder is echoed as it is, leaving a space at the end of its line; no slash is
    // added.
    s.sourceDir = "";
    s.cli = true;
    // The bundle and version settings do not appear in the echo. The fields not set above show
    // their defaults, and the truth values are written as words.
    EXPECT_EQ(
        "prog\n"
        "sourceDir: \n"
        "targetDir: ../../../offline/\n"
        "baseURL; https://example.com\n"
        "prefix: /wp/\n"
        "cli: true\n"
        "help false\n",
        settingsEcho("prog", s));
}

TEST(StrayArgumentNotice, ListInBrackets) {
    EXPECT_EQ("unbekannte Befehlszeilenargumente: [./site ./out]\n", strayArgumentNotice({"./site", "./out"}));
    // Arguments are joined by one space, so an empty first one is visible only as the space after
    // the bracket.
    EXPECT_EQ("unbekannte Befehlszeilenargumente: [ x]\n", strayArgumentNotice({"", "x"}));
}

}  // namespace
}  // namespace sitedex
