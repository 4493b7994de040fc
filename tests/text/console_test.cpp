#include "text/console.h"
#include "support/capture_stdout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(Console, Quote) {
    struct Case {
        std::string in;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\" \\ back", R"("say \"hi\" \\ back")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\0\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
        {"wörter ß 日本 €", R"("wörter ß 日本 €")"},
        {"bad \xff\xC3 bytes", R"("bad \xff\xc3 bytes")"},
        {"\u00A0\u200B\u2028\uFEFF", R"("\u00a0\u200b\u2028\ufeff")"},
        {"\u0085", R"("\u0085")"},
        {"\U000E0001", R"("\U000e0001")"},  // a format character above U+FFFF
        {"\uFFFD", "\"\uFFFD\""},
        {"'apostrophe'", R"("'apostrophe'")"},
    };
    for (const auto& c : cases) EXPECT_EQ(console::quote(c.in), c.want) << c.in;
}

// What a page path shows on the console: controls of every kind escaped,
// nothing else touched, and no escape that the name itself could spell.
TEST(Console, PrintableEscapesControlsOnly) {
    struct Case {
        std::string in;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"site/2021/03/post/index.html", "site/2021/03/post/index.html"},
        {"say \"hi\" 'there' ~", "say \"hi\" 'there' ~"},
        {"\x1b]0;owned\a\x1b[8m", R"(\x1b]0;owned\a\x1b[8m)"},  // retitle, then hide what follows
        {"a\n✅ Datei wurde erstellt.\r\t", R"(a\n✅ Datei wurde erstellt.\r\t)"},
        {std::string("\0\b\f\v\x1f\x7f", 6), R"(\x00\b\f\v\x1f\x7f)"},
        {"\u0080\u009b2J\u009f", R"(\u0080\u009b2J\u009f)"},  // C1, CSI among them
        {"\u00a0wörter ß 日本 € \u2028\uFEFF\U0001F600", "\u00a0wörter ß 日本 € \u2028\uFEFF\U0001F600"},
        {"bad \xff\xC3 \xC2\x9b bytes\xE2\x82", R"(bad \xff\xc3 \u009b bytes\xe2\x82)"},
        {"\xC0\x8A", R"(\xc0\x8a)"},  // an overlong line feed is no line feed
        {R"(C:\x1b\n)", R"(C:\\x1b\\n)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, console::printable(c.in)) << c.in;
}

TEST(Console, JoinLine) {
    EXPECT_EQ(console::joinLine({}), "\n");
    EXPECT_EQ(console::joinLine({"a"}), "a\n");
    // The separator is added even before a part that starts with a space, hence two spaces here.
    EXPECT_EQ(console::joinLine({"✅ Datei", "out/x", " wurde mit", "3"}), "✅ Datei out/x  wurde mit 3\n");
}

TEST(Console, PrintLineWritesToStandardOutput) {
    const std::string got = testsupport::captureStdout([] {
        console::printLine({"eins", "zwei"});
        console::writeOut("drei");
    });
    EXPECT_EQ(got, "eins zwei\ndrei");
}

}  // namespace
