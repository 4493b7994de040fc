// Reading the queries of the interactive search.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "app/app.h"

namespace sitedex {
namespace {

// Every query the reader yields for `input`, up to and including the
// first empty one once the input has ended.
std::vector<std::string> queries(const std::string& input) {
    int fds[2];
    EXPECT_EQ(0, ::pipe(fds));
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < input.size()) {
            ssize_t w = ::write(fds[1], input.data() + done, input.size() - done);
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        ::close(fds[1]);
    });
    InputReader in(fds[0]);
    std::vector<std::string> out;
    for (int guard = 0; guard < 100; ++guard) {
        out.push_back(readQueryWord(in));
        if (in.ended && in.pos == in.buffer.size() && out.back().empty()) break;
    }
    writer.join();
    ::close(fds[0]);
    return out;
}

using Q = std::vector<std::string>;

TEST(ReadQueryWord, OneWordPerLine) {
    EXPECT_EQ((Q{"Haus", "exit", ""}), queries("Haus\nexit\n"));
    EXPECT_EQ((Q{"Haus", "exit", ""}), queries("  Haus \t\r\n exit\r\n"));
    EXPECT_EQ((Q{"last", ""}), queries("last"));
    EXPECT_EQ((Q{""}), queries(""));
}

TEST(ReadQueryWord, EmptyAndBlankLinesGiveEmptyQueries) {
    EXPECT_EQ((Q{"", "", "x", ""}), queries("\n \t \nx\n"));
}

TEST(ReadQueryWord, RestOfLineIsDiscarded) {
    EXPECT_EQ((Q{"erste", "next", ""}), queries("erste zweite dritte\nnext\n"));
}

TEST(ReadQueryWord, UnicodeWhiteSpaceSeparatesOtherCharactersDoNot) {
    // U+00A0 and U+3000 are white space; U+200B is not.
    EXPECT_EQ((Q{"wort", ""}), queries("\xC2\xA0wort\xE3\x80\x80rest\n"));
    EXPECT_EQ((Q{"wo\xE2\x80\x8Brd", ""}), queries("wo\xE2\x80\x8Brd\n"));
    // Bytes that are not UTF-8 stay in the word.
    EXPECT_EQ((Q{"\xFF\xFEx", ""}), queries("\xFF\xFEx\n"));
}

TEST(ReadQueryWord, WordsLongerThanTheReadBuffer) {
    std::string longWord(10000, 'a');
    EXPECT_EQ((Q{longWord, "b", ""}), queries(longWord + " tail " + std::string(5000, 'c') + "\nb\n"));
}

}  // namespace
}  // namespace sitedex
