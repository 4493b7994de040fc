// Replays the fuzzer's seed corpus and every input it once failed on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "html/html.h"

namespace {

// What the fuzzer holds every input to: 16 times the page plus 1 MiB.
std::size_t arenaBound(std::size_t inputSize) { return 16 * inputSize + (std::size_t(1) << 20); }

TEST(FuzzCases, EverySavedInputParsesInBoundedMemory) {
    int files = 0;
    html::Arena arena;
    for (const char* dir : {"/tests/fuzz/corpus", "/tests/fuzz/regressions"}) {
        for (const auto& entry : std::filesystem::directory_iterator(std::string(SITEDEX_SOURCE_DIR) + dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            arena.reset();
            html::ParseResult result = html::parseDocument(input, arena);
            EXPECT_TRUE(result.status != html::ParseStatus::Ok || result.document != nullptr) << entry.path();
            EXPECT_LE(arena.peakBytes(), arenaBound(input.size())) << entry.path();
            ++files;
        }
    }
    EXPECT_GT(files, 0);
}

std::string textOf(const html::Node* node) {
    std::string text;
    for (const html::Node* child = node->firstChild; child; child = child->nextSibling)
        text += child->kind == html::NodeKind::Text ? std::string(child->data) : textOf(child);
    return text;
}

// Each paragraph would get a clone of every open formatting element; past
// the parser's ceiling the clones stop, but no text goes missing.
TEST(FuzzCases, ReconstructionCeilingKeepsEveryText) {
    struct Case {
        const char* name;
        std::string open, repeat;
        int formatting, repeats;
    };
    const Case cases[] = {
        {"paragraphs", "<p>", "x<p>", 400, 3000},
        // Formatting elements left open by their div, then many divs: the
        // shape that grew a tree of 95 times the page before the ceiling.
        {"divs", "", "<div>x</div>", 400, 200000},
    };
    for (const Case& c : cases) {
        std::string input = c.open;
        for (int i = 0; i < c.formatting; ++i) input += "<div><b id=" + std::to_string(i) + "></div>";
        std::string expected;
        for (int i = 0; i < c.repeats; ++i) {
            input += c.repeat;
            expected += 'x';
        }
        html::Arena arena;
        html::ParseResult result = html::parseDocument(input, arena);
        ASSERT_EQ(result.status, html::ParseStatus::Ok) << c.name;
        EXPECT_EQ(textOf(result.document), expected) << c.name;
        EXPECT_LE(arena.peakBytes(), arenaBound(input.size())) << c.name;
    }
}

// Markup whose tree cannot be held within the bound fails the parse as a
// whole (the page is then passed over like an unreadable one), and the
// arena never goes past the bound on the way.
TEST(FuzzCases, TreesBeyondTheBoundFailTheParse) {
    std::string input = "<p";
    input.reserve(2u << 20);
    while (input.size() < (2u << 20)) input += " a";  // 40 bytes of attribute for every 2 bytes
    input += ">text";
    html::Arena arena;
    html::ParseResult result = html::parseDocument(input, arena);
    EXPECT_EQ(result.status, html::ParseStatus::TooLarge);
    EXPECT_EQ(result.document, nullptr);
    EXPECT_LE(arena.peakBytes(), arenaBound(input.size()));

    // The same arena parses the next page normally.
    arena.reset();
    result = html::parseDocument("<p class=entry-content>ok", arena);
    ASSERT_EQ(result.status, html::ParseStatus::Ok);
    EXPECT_EQ(textOf(result.document), "ok");
}

}  // namespace
