/*
 * Checks how a stop-word file is read and how the resulting word set answers lookups. The
 * file-based tests write or pick a path, pass it to load, and compare the words, phrases and
 * console text that come back with what is expected. The last test needs no file and fills a
 * StopWordSet directly. The temporary paths share one folder, so each test uses file names of its
 * own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "index/index.h"
#include "support/capture_stdout.h"
#include "support/files.h"

namespace {

// One folder for the files of this test program, removed at its end.
std::string tempPath(const char* name) {
    // Made on the first call and kept until the program exits, so later calls name files in the
    // same folder.
    static const testsupport::TempDir dir;
    return dir / name;
}

void writeFile(const std::string& path, const std::string& content) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before load opens it. Opening also truncates, so one path can serve case after case.
    std::ofstream(path, std::ios::binary) << content;
}

using testsupport::captureStdout;

// Words go into an ordered set because their order doesn't matter here; phrases stay a vector, so
// their order and duplicates are compared too.
struct Loaded {
    std::set<std::string> words;
    std::vector<std::string> phrases;
    std::string printed;
};

Loaded load(const std::string& path) {
    Loaded result;
    sitedex::StopList list;
    // The list is assigned inside the capture, so only what loadStopWords prints ends up in the
    // result.
    result.printed = captureStdout([&] { list = sitedex::loadStopWords(path); });
    result.words.insert(list.stopWords.begin(), list.stopWords.end());
    result.phrases = list.stopPhrases;
    return result;
}

TEST(StopWords, LinesAndTheirMeaning) {
    struct Case {
        const char* name;
        std::string content;
        std::set<std::string> words;
        std::vector<std::string> phrases;
    };
    // In "words and phrases", Und and UND fold into one entry, while <br> counts as a phrase
    // although it has no space. A # starts a comment only as the first non-blank character, so the
    // "wort #" line is kept whole.
    const std::vector<Case> cases = {
        {"empty file", "", {}, {}},
        {"comments and blanks only", "# Füllwörter\n \t \n  # eingerückt\n\n", {}, {}},
        {"words and phrases",
         "Und\n\tDer  \nZum Beispiel\n<br>\nz.B.\nUND\nwort # kein kommentar\n",
         {"und", "der", "z.b."},
         {"zum beispiel", "<br>", "wort # kein kommentar"}},
        {"duplicates: one word, two phrases",
         "eins\nEINS\nzwei drei\nzwei drei\n",
         {"eins"},
         {"zwei drei", "zwei drei"}},
        {"tab is no phrase separator", "a\tb\n", {"a\tb"}, {}},
        {"crlf line ends", "Und\r\nZum Beispiel\r\nletzte", {"und", "letzte"}, {"zum beispiel"}},
        {"carriage return alone ends no line", "eins\rzwei\r", {"eins\rzwei"}, {}},
        {"byte-order mark stays", "\xEF\xBB\xBFund\n", {"\uFEFFund"}, {}},
        {"invalid byte becomes replacement", "f\xFFr\n", {"f\uFFFDr"}, {}},
        {"last line without line end", "eins\nzwei", {"eins", "zwei"}, {}},
    };
    const std::string path = tempPath("lines.txt");
    for (const auto& c : cases) {
        writeFile(path, c.content);
        const Loaded got = load(path);
        EXPECT_EQ(got.words, c.words) << c.name;
        EXPECT_EQ(got.phrases, c.phrases) << c.name;
        EXPECT_EQ(got.printed, "") << c.name;
    }
    unlink(path.c_str());
}

TEST(StopWords, LineLimit) {
    struct Case {
        const char* name;
        std::string content;
        std::set<std::string> words;
    };
    const std::string max(65535, 'x');
    const std::string over(65536, 'y');
    // The limit counts the bytes before the line feed, carriage return included: 65534 + 1 + 1 =
    // 65536 ends reading, 65534 + 1 = 65535 does not. The missing b2b shows that reading stops at
    // the long line instead of skipping it.
    const std::vector<Case> cases = {
        {"65535 bytes are read", "a1a\n" + max + "\nb2b\n", {"a1a", max, "b2b"}},
        {"65536 bytes end reading", "a1a\n" + over + "\nb2b\n", {"a1a"}},
        {"carriage return counts", "a1a\r\n" + max.substr(1) + "x\r\nb2b\r\n", {"a1a"}},
        {"65534 bytes and crlf", "a1a\r\n" + max.substr(1) + "\r\nb2b\r\n", {"a1a", max.substr(1), "b2b"}},
        {"last line at the limit", "a1a\n" + max, {"a1a", max}},
        {"last line over the limit", "a1a\n" + over, {"a1a"}},
    };
    const std::string path = tempPath("limit.txt");
    for (const auto& c : cases) {
        writeFile(path, c.content);
        EXPECT_EQ(load(path).words, c.words) << c.name;
    }
    unlink(path.c_str());
}

// Only a regular file is read: anything else is reported as missing and
// never opened, so a named pipe cannot block the run before the walk and a
// device cannot feed it without end.
TEST(StopWords, AnythingButARegularFileIsReportedAsMissing) {
    const std::string fifo = tempPath("fifo.txt");
    ::unlink(fifo.c_str());
    // mkfifo fails if the name already exists, hence the unlink before it.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const std::string& path :
         {tempPath("does-not-exist.txt"), std::string("/tmp"), fifo, std::string("/dev/zero")}) {
        const Loaded got = load(path);
        EXPECT_EQ(got.printed, "Hinweis: " + path + " nicht gefunden.\n");
        EXPECT_TRUE(got.words.empty() && got.phrases.empty()) << path;
    }
    ::unlink(fifo.c_str());
}

// The set grows past its first table many times over: every word stays
// found, words that differ in a byte are not, and a word inserted twice is
// kept once.
TEST(StopWords, SetLooksUpEveryWordAfterGrowing) {
    sitedex::StopWordSet set;
    const auto word = [](int i) { return "wort" + std::to_string(i); };
    for (int i = 0; i < 3000; ++i) set.insert(word(i));
    set.insert(word(7));
    EXPECT_EQ(3000u, set.size());
    // contains takes the word together with its hash, which the caller computes with wordHash.
    const auto has = [&](const std::string& w) { return set.contains({w, sitedex::wordHash(w)}); };
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(has(word(i))) << word(i);
    // Near misses: a bare prefix, the first number not inserted, another case and a trailing
    // space.
    for (const std::string other : {"wort", "wort3000", "Wort1", "wort1 ", ""}) EXPECT_FALSE(has(other)) << other;
    // A set without a single insert must answer lookups as well.
    EXPECT_FALSE(sitedex::StopWordSet().contains({"wort1", sitedex::wordHash("wort1")}));
}

}  // namespace
