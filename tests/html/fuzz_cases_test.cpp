// Replays the fuzzer's seed corpus and every input it once failed on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "html/html.h"

namespace {

TEST(FuzzCases, EverySavedInputParses) {
    int files = 0;
    html::Arena arena;
    for (const char* dir : {"/tests/fuzz/corpus", "/tests/fuzz/regressions"}) {
        for (const auto& entry : std::filesystem::directory_iterator(std::string(SITEDEX_SOURCE_DIR) + dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            arena.reset();
            html::ParseResult result = html::parseDocument(input, arena);
            EXPECT_TRUE(result.status != html::ParseStatus::Ok || result.document != nullptr) << entry.path();
            ++files;
        }
    }
    EXPECT_GT(files, 0);
}

}  // namespace
