// index.json of an index larger than one chunk, checked byte for byte
// against a text built here without the writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "index/index.h"
#include "output/file_write_internal.h"
#include "support/files.h"
#include "support/index_text.h"

namespace {

// Only what the words and links below hold needs escaping: '&'.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out + "\"";
}

std::string letters(int n) {
    std::string s;
    do {
        s += static_cast<char>('a' + n % 26);
        n /= 26;
    } while (n > 0);
    return s;
}

TEST(IndexJson, LargeIndexIsWrittenByteForByte) {
    sitedex::WordIndex index;
    // 600 pages of about 200 of 300 words: some 120,000 link lines, 3 MB.
    constexpr int kPages = 600, kWords = 300;
    std::map<std::string, std::vector<std::string>> expected;  // ordered by bytes, as index.json
    for (int page = 0; page < kPages; ++page) {
        // Every tenth link has a character that is escaped, the others an umlaut.
        const std::string link = "/wp/2024/" + std::to_string(page) + (page % 10 == 0 ? "/f&e" : "/tür");
        std::string text;
        for (int word = 0; word < kWords; ++word) {
            if ((word + page) % 3 == 0) continue;
            const std::string w = (word % 7 == 0 ? "ä&" : "wort") + letters(word);
            text += w + " ";
            expected[w].push_back(link);
        }
        testsupport::indexText(text, link, sitedex::StopList{}, index);
    }
    std::string json = "{\n";
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        json += "  " + jsonString(it->first) + ": [\n";
        for (std::size_t i = 0; i < it->second.size(); ++i)
            json += "    " + jsonString(it->second[i]) + (i + 1 < it->second.size() ? ",\n" : "\n");
        json += std::next(it) == expected.end() ? "  ]\n" : "  ],\n";
    }
    json += "}";

    const testsupport::TempDir tmp;
    const io::FileDescriptor folder(::open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    io::ReplacementFile file;
    ASSERT_FALSE(file.create(folder.get(), "index.json"));
    ASSERT_FALSE(sitedex::writeIndexJson(file, index, index.sortedWords()));
    ASSERT_FALSE(file.commit(0644));
    const std::string written = testsupport::readFile(tmp / "index.json").value_or("");
    EXPECT_EQ(written.size(), json.size());
    EXPECT_TRUE(written == json) << "first difference at byte "
                                 << std::mismatch(written.begin(), written.end(), json.begin(), json.end()).first -
                                        written.begin();
    // The in-memory form comes from the same writer into a string.
    EXPECT_TRUE(sitedex::buildIndexJson(index) == json);
}

// The text goes out in chunks; wherever a boundary falls (inside an
// escape, inside a link line, between a last link and its "\n", after the
// closing brace), the bytes are the same.
TEST(IndexJson, ChunkBoundariesLeaveTheBytesAlone) {
    sitedex::WordIndex index;
    testsupport::indexText("r&d tür", "/wp/f&e", sitedex::StopList{}, index);
    testsupport::indexText("tür <zeit>", "/wp/kontakt\u2028", sitedex::StopList{}, index);
    const std::string want =
        "{\n"
        "  \"r\\u0026d\": [\n"
        "    \"/wp/f\\u0026e\"\n"
        "  ],\n"
        "  \"tür\": [\n"
        "    \"/wp/f\\u0026e\",\n"
        "    \"/wp/kontakt\\u2028\"\n"
        "  ],\n"
        "  \"zeit\": [\n"
        "    \"/wp/kontakt\\u2028\"\n"
        "  ]\n"
        "}";
    EXPECT_EQ(sitedex::buildIndexJson(index), want);
    const testsupport::TempDir tmp;
    const io::FileDescriptor folder(::open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{13},
                                    want.size() - 1, want.size(), want.size() + 1}) {
        io::ReplacementFile file;
        ASSERT_FALSE(file.create(folder.get(), "index.json"));
        ASSERT_FALSE(sitedex::writeIndexJson(file, index, index.sortedWords(), chunk));
        ASSERT_FALSE(file.commit(0644));
        EXPECT_EQ(testsupport::readFile(tmp / "index.json").value_or(""), want) << "chunk " << chunk;
    }
}

}  // namespace
