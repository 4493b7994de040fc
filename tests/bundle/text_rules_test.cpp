// The rules the indexer and the bundle share with the search page, read
// from the one file that the page's tests read too
// (tests/fixtures/text-rules.json): white space, the trim set, the minimum
// length, lower-casing, the words of a text, words cut for prefix search
// and the title from a link.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bundle/page_text_internal.h"
#include "html/json_reader.h"
#include "index/index.h"
#include "support/files.h"
#include "text/text.h"

namespace {

// Loads the shared rules file afresh before each test and gives the tests typed access to it. Each
// test walks one or more of its lists through list() and holds the text functions to the expected
// values stored there, mostly by way of wordsOf(), which runs a text through the indexer's own
// word splitting. A file that cannot be read or parsed fails in SetUp, and the test body is then
// skipped.
struct TextRules : ::testing::Test {
    testjson::Value rules;
    void SetUp() override {
        const auto text = testsupport::readFile(std::string(SITEDEX_SOURCE_DIR) + "/tests/fixtures/text-rules.json");
        ASSERT_TRUE(text.has_value());
        const auto parsed = testjson::parse(*text);
        ASSERT_TRUE(parsed.has_value());
        rules = *parsed;
    }
    // A key that is absent gives an empty list, which is static so that the returned reference
    // outlives the call.
    const std::vector<testjson::Value>& list(const char* key) const {
        static const std::vector<testjson::Value> none;
        const testjson::Value* v = rules.find(key);
        return v != nullptr ? v->array : none;
    }
    static std::string utf8(double cp) {
        // Four bytes hold the longest UTF-8 sequence; the encoder's return value is the length
        // used, so U+00A0 gives the two bytes C2 A0.
        char bytes[4];
        return std::string(bytes, text::encodeUtf8(static_cast<char32_t>(cp), bytes));
    }
};

// The words the index takes from `text`, each once, in text order.
std::vector<std::string> wordsOf(const std::string& text) {
    // With no stop words, a word can't go missing from the result for being one.
    static const sitedex::StopList none;
    sitedex::PageState page;
    std::vector<std::string> words;
    for (const std::string_view w : sitedex::indexedWords(text, none, page))
        if (std::find(words.begin(), words.end(), w) == words.end()) words.emplace_back(w);
    return words;
}

TEST_F(TextRules, WhiteSpaceTrimSetAndMinimumLength) {
    for (const auto& cp : list("whiteSpace")) {
        EXPECT_TRUE(text::isWhiteSpace(static_cast<char32_t>(cp.number))) << cp.number;
        const std::string split = std::string("abc").append(utf8(cp.number)).append("def");
        EXPECT_EQ((std::vector<std::string>{"abc", "def"}), wordsOf(split)) << cp.number;
    }
    for (const auto& cp : list("notWhiteSpace")) {
        EXPECT_FALSE(text::isWhiteSpace(static_cast<char32_t>(cp.number))) << cp.number;
        const std::string joined = std::string("abc").append(utf8(cp.number)).append("def");
        EXPECT_EQ(1u, wordsOf(joined).size()) << cp.number;
    }
    const std::string trim = rules.find("trimChars")->string;
    // Printable ASCII without the space. A trim character must vanish from both ends and leave
    // "abc"; any other must neither split the word nor be cut, so 'A' outside the set gives
    // "aabca".
    for (int c = 0x21; c < 0x7F; ++c) {
        const std::string ch(1, static_cast<char>(c));
        const bool trimmed = trim.find(static_cast<char>(c)) != std::string::npos;
        const std::string wrapped = std::string(ch).append("abc").append(ch);
        EXPECT_EQ(std::vector<std::string>{trimmed ? "abc" : text::toLower(wrapped)}, wordsOf(wrapped)) << ch;
    }
    const auto minimum = static_cast<std::size_t>(rules.find("minWordBytes")->number);
    // The minimum must be at least 1, or the unsigned subtraction wraps. With 3, "aa" yields no
    // word and "aaa" yields one.
    EXPECT_TRUE(wordsOf(std::string(minimum - 1, 'a')).empty());
    EXPECT_EQ(1u, wordsOf(std::string(minimum, 'a')).size());
}

TEST_F(TextRules, LowerCasingWordsAndPrefixWords) {
    // Each entry is a pair, input first and expected result second.
    for (const auto& c : list("lowerCase")) EXPECT_EQ(c.array.at(1).string, text::toLower(c.array.at(0).string));
    for (const auto& c : list("words")) {
        std::vector<std::string> want;
        for (const auto& w : c.array.at(1).array) want.push_back(w.string);
        EXPECT_EQ(want, wordsOf(c.array.at(0).string)) << c.array.at(0).string;
    }
    EXPECT_EQ(sitedex::kPrefixWordBytes, static_cast<std::size_t>(rules.find("prefixWordBytes")->number));
    for (const auto& c : list("prefixWords"))
        EXPECT_EQ(c.array.at(1).string, sitedex::prefixWord(c.array.at(0).string)) << c.array.at(0).string;
}

TEST_F(TextRules, TitleFromLink) {
    // Without this, an absent or empty list would pass with nothing compared.
    ASSERT_FALSE(list("titleFromLink").empty());
    for (const auto& c : list("titleFromLink"))
        EXPECT_EQ(c.array.at(2).string, sitedex::titleFromLink(c.array.at(0).string, c.array.at(1).string))
            << c.array.at(0).string;
}

}  // namespace
