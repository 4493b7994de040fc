// Reading the queries of the interactive search.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_internal.h"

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

TEST(ReadQueryWord, EmptyAndBlankLinesGiveEmptyQueries) { EXPECT_EQ((Q{"", "", "x", ""}), queries("\n \t \nx\n")); }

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

// Interactive use: the writer keeps the pipe open, so the reader gets no
// more bytes than the line. Each line must be answered from its own bytes;
// a watchdog closes the pipe should the reader wait for more, and the test
// fails then instead of hanging.
TEST(ReadQueryWord, EachLineIsAnsweredWhenItsLineEndArrives) {
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"gro\xC3\x9F\n", "gro\xC3\x9F"},                                // ends in a two-byte character
        {"Men\xC3\xBC\r\n", "Men\xC3\xBC"},         {"\xC2\xA0\n", ""},  // only U+00A0: a blank line
        {"\xE2\x82\xAC\n", "\xE2\x82\xAC"},                              // three bytes
        {"\xF0\x9F\x98\x80\n", "\xF0\x9F\x98\x80"},                      // four bytes
        {"cut\xE2\x82\n", "cut\xE2\x82"},                                // a sequence cut short by the line end
    };
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    std::atomic<bool> watchdogFired{false};
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; })) {
            watchdogFired = true;
            ::close(fds[1]);
        }
    });
    InputReader in(fds[0]);
    for (const auto& [line, query] : lines) {
        ASSERT_EQ(static_cast<ssize_t>(line.size()), ::write(fds[1], line.data(), line.size()));
        EXPECT_EQ(query, readQueryWord(in)) << line;
        EXPECT_FALSE(watchdogFired) << "the reader waited for bytes after " << line;
        if (watchdogFired) break;
    }
    {
        std::lock_guard lock(m);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
    if (!watchdogFired) ::close(fds[1]);
    ::close(fds[0]);
}

}  // namespace
}  // namespace sitedex
