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

constexpr const char* kOverlong = "<overlong>";

// Every query the reader yields for `input` (kOverlong for a word it did not
// hold), up to and including the first empty one once the input has ended.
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
        const Query query = readQuery(in);
        out.push_back(query.overlong ? kOverlong : query.word);
        if (in.ended && in.pos == in.buffer.size() && out.back().empty()) break;
    }
    writer.join();
    ::close(fds[0]);
    return out;
}

using Q = std::vector<std::string>;

TEST(ReadQuery, OneWordPerLine) {
    EXPECT_EQ((Q{"Haus", "exit", ""}), queries("Haus\nexit\n"));
    EXPECT_EQ((Q{"Haus", "exit", ""}), queries("  Haus \t\r\n exit\r\n"));
    EXPECT_EQ((Q{"last", ""}), queries("last"));
    EXPECT_EQ((Q{""}), queries(""));
}

TEST(ReadQuery, EmptyAndBlankLinesGiveEmptyQueries) { EXPECT_EQ((Q{"", "", "x", ""}), queries("\n \t \nx\n")); }

TEST(ReadQuery, RestOfLineIsDiscarded) { EXPECT_EQ((Q{"erste", "next", ""}), queries("erste zweite dritte\nnext\n")); }

TEST(ReadQuery, UnicodeWhiteSpaceSeparatesOtherCharactersDoNot) {
    // U+00A0 and U+3000 are white space; U+200B is not.
    EXPECT_EQ((Q{"wort", ""}), queries("\xC2\xA0wort\xE3\x80\x80rest\n"));
    EXPECT_EQ((Q{"wo\xE2\x80\x8Brd", ""}), queries("wo\xE2\x80\x8Brd\n"));
    // Bytes that are not UTF-8 stay in the word.
    EXPECT_EQ((Q{"\xFF\xFEx", ""}), queries("\xFF\xFEx\n"));
}

// Words longer than one read are held up to the bound; a longer one is
// not held at all, and its line is skipped whatever it holds.
TEST(ReadQuery, LongWordsUpToTheBound) {
    const std::string longWord(10000, 'a');
    EXPECT_EQ((Q{longWord, "b", ""}), queries(longWord + " tail " + std::string(5000, 'c') + "\nb\n"));
    const std::string atBound(kMaxQueryBytes, 'w');
    EXPECT_EQ((Q{atBound, ""}), queries(atBound + "\n"));
    // The bound falls inside a two-byte character.
    const std::string umlauts = std::string(kMaxQueryBytes - 1, 'u') + "\xC3\xBC";
    EXPECT_EQ((Q{kOverlong, "next", ""}), queries(umlauts + " rest\nnext\n"));
    EXPECT_EQ((Q{kOverlong, "exit", ""}), queries(atBound + "w\nexit\n"));
    EXPECT_EQ((Q{kOverlong, ""}), queries(" " + atBound + "w"));
}

// Interactive use: the writer keeps the pipe open, so the reader gets no
// more bytes than the line. Each line must be answered from its own bytes;
// a watchdog closes the pipe should the reader wait for more, and the test
// fails then instead of hanging.
TEST(ReadQuery, EachLineIsAnsweredWhenItsLineEndArrives) {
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
        EXPECT_EQ(query, readQuery(in).word) << line;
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
