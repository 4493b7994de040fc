// The command line end to end: defaults, -h, -help, option errors and
// stray arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_internal.h"
#include "app/e2e_support.h"

namespace {

using e2e::RunOptions;
using e2e::runSitedex;

// Builds the settings echo a run is expected to print before anything else on standard output. The
// default arguments are the program's own defaults, so a case passes only what its options change.
// The punctuation is compared byte for byte, including the semicolon after baseURL. The help line
// is fixed at false because a run with -help prints the help text in place of the echo.
std::string echo(const std::string& source = "../../../offline/", const std::string& target = "../../../offline/",
                 const std::string& base = "https://example.com", const std::string& prefix = "/wp/",
                 bool cli = false) {
    return "sitedex\nsourceDir: " + source + "\ntargetDir: " + target + "\nbaseURL; " + base + "\nprefix: " + prefix +
           "\ncli: " + (cli ? "true" : "false") + "\nhelp false\n";
}

// A working directory three levels down, so that the default source and
// target ../../../offline/ lie inside the temporary directory.
struct Cli : ::testing::Test {
    e2e::TempDir tmp;
    // Must stay below tmp, since members are initialised in order of declaration. From a/b/c,
    // ../../../offline/ resolves to offline/ directly below the temporary directory.
    std::string cwd = tmp / "a/b/c";
    RunOptions options;

    void SetUp() override {
        e2e::makeDirs(cwd);
        options.cwd = cwd;
        options.argv0 = "sitedex";
    }
    e2e::RunResult run(const std::vector<std::string>& args) const { return runSitedex(args, options); }
};

// Expected whenever the working directory has no stop-words.txt. Tests that write an empty one do
// so to keep this line out of their expected output.
const std::string kNoStopWords = "Hinweis: stop-words.txt nicht gefunden.\n";

TEST_F(Cli, NoArgumentsRunWithDefaults) {
    auto r = run({});
    EXPECT_EQ(echo() + kNoStopWords + "\nAnzahl=0\n", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
}

// Usage goes to standard error, yet the status is 0; an option error prints the same text with
// status 2. A value given to -h, as in -h=x, is not an error.
TEST_F(Cli, UsageForH) {
    for (std::string arg : {"-h", "--h", "-h=x"}) {
        auto r = run({arg});
        EXPECT_EQ("", r.out) << arg;
        EXPECT_EQ(sitedex::usageText("sitedex"), r.err) << arg;
        EXPECT_EQ(0, r.status) << arg;
    }
}

TEST_F(Cli, HelpTextAndNothingElse) {
    // This is the default target folder seen from cwd, so a run that got as far as the output step
    // would touch this marker.
    e2e::writeFile(tmp / "offline/rsync_schalter.txt", "2020-01-01 00:00:00\n");
    // The expected text still says plain sitedex: only the last component of the path is used.
    options.argv0 = "/opt/tools/sitedex";
    auto r = run({"-help"});
    EXPECT_EQ(sitedex::helpText("sitedex"), r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(e2e::exists(tmp / "offline/rsync_schalter.txt"));
}

// -version comes before anything else: the help text, the settings echo,
// the stop words and the marker file.
TEST_F(Cli, VersionAndNothingElse) {
    e2e::writeFile(tmp / "offline/rsync_schalter.txt", "2020-01-01 00:00:00\n");
    // -version wins over -help, and a stray argument after it goes unreported.
    const std::vector<std::vector<std::string>> cases = {
        {"-version"}, {"--version=true"}, {"-help", "-version"}, {"-version", "-cli", "left"}};
    for (const auto& args : cases) {
        auto r = run(args);
        EXPECT_EQ("sitedex " SITEDEX_VERSION "\n", r.out) << args.front();
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
    }
    EXPECT_TRUE(e2e::exists(tmp / "offline/rsync_schalter.txt"));
}

TEST_F(Cli, OptionErrorsGoToStandardErrorWithStatus2) {
    e2e::writeFile(tmp / "offline/rsync_schalter.txt", "2020-01-01 00:00:00\n");
    // The last two cases show that an option error beats -help on either side of it, so all
    // options are parsed before help is acted on.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-x"}, "flag provided but not defined: -x"},
        {{"-cli=yes"}, "invalid boolean value \"yes\" for -cli: parse error"},
        {{"-if", "site", "-of"}, "flag needs an argument: -of"},
        {{"---if"}, "bad flag syntax: ---if"},
        {{"-help", "-x"}, "flag provided but not defined: -x"},
        {{"-x", "-help"}, "flag provided but not defined: -x"},
    };
    for (const auto& [args, message] : cases) {
        auto r = run(args);
        EXPECT_EQ("", r.out) << message;
        EXPECT_EQ(message + "\n" + sitedex::usageText("sitedex"), r.err);
        EXPECT_EQ(2, r.status) << message;
    }
    EXPECT_TRUE(e2e::exists(tmp / "offline/rsync_schalter.txt"));
}

TEST_F(Cli, StrayArgumentsAreReportedAndTheRunGoesOn) {
    e2e::writeFile(cwd + "/stop-words.txt", "");
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // Parsing stops at the first argument that is no option: in "x -of y" all three are stray and
    // the target keeps its default. A "--" ends the options and is itself dropped from the list.
    // Of a repeated option the last value counts, and empty values are accepted.
    const std::vector<Case> cases = {
        {{"./site", "./out"}, echo() + "unbekannte Befehlszeilenargumente: [./site ./out]\n"},
        {{"x", "-of", "y"}, echo() + "unbekannte Befehlszeilenargumente: [x -of y]\n"},
        {{"--", "-cli"}, echo() + "unbekannte Befehlszeilenargumente: [-cli]\n"},
        {{"-of", "o1", "-of", "o2", "-baseURL=", "-prefix", ""}, echo("../../../offline/", "o2", "", "") + ""},
        {{"--if=site", "-help=false"}, echo("site") + ""},
    };
    for (const Case& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(c.expected + "\nAnzahl=0\n", r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
    }
}

TEST_F(Cli, TruthOptionDoesNotTakeTheNextArgument) {
    e2e::writeFile(cwd + "/stop-words.txt", "");
    // A truth option takes a value only after an equals sign, so -cli is true here and "false"
    // becomes a stray argument, which also ends the options.
    auto r = run({"-cli", "false"});
    EXPECT_EQ(echo("../../../offline/", "../../../offline/", "https://example.com", "/wp/", true) +
                  "unbekannte Befehlszeilenargumente: [false]\n"
                  "\nEnde der Suche durch Eingabe von exit\nSuche: "
                  "\nAnzahl=0\n",
              r.out);
    EXPECT_EQ(0, r.status);
}

TEST_F(Cli, StopWordNoticeFollowsTheStrayArgumentNotice) {
    auto r = run({"left"});
    EXPECT_EQ(echo() + "unbekannte Befehlszeilenargumente: [left]\n" + kNoStopWords + "\nAnzahl=0\n", r.out);
}

}  // namespace
