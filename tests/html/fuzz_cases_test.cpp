// Replays the fuzzer's seed corpus and every input it once failed on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "html/html.h"

namespace {

// A page's tree may cost memory in proportion to the page, with a factor
// far above anything real markup needs.
std::size_t arenaBound(std::size_t inputSize) { return 256 * inputSize + (std::size_t(1) << 20); }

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
// the parser's budget the clones stop, but no text goes missing.
TEST(FuzzCases, ReconstructionBudgetKeepsEveryText) {
    std::string input = "<p>";
    for (int i = 0; i < 400; ++i) input += "<b c=" + std::to_string(i) + ">";
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        input += "x<p>";
        expected += 'x';
    }
    html::Arena arena;
    html::ParseResult result = html::parseDocument(input, arena);
    ASSERT_EQ(result.status, html::ParseStatus::Ok);
    EXPECT_EQ(textOf(result.document), expected);
    EXPECT_LE(arena.peakBytes(), arenaBound(input.size()));
}

}  // namespace
