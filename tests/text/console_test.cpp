/*
 * Checks the console helpers against literal expected strings. One table drives quoting, a few
 * direct calls pin how parts are joined into a line, and the last test captures standard output to
 * see what really gets written. That capture also shows that printLine ends its line while
 * writeOut adds nothing.
 */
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
