// Tokenizer behaviour that the html5lib data does not cover: repeated
// attributes are kept, bytes that are not UTF-8 pass through, long text
// runs with CR LF (escaped script data included), and which text stays a
// view into the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/tokenizer_internal.h"

namespace {

struct Collected {
    std::vector<html::Token> tokens;
    std::vector<std::vector<html::TokenAttribute>> attributes;  // per token
};

// All tokens up to (not including) end of file; adjacent character runs
// stay separate so that tests can see how text was split.
Collected tokenize(const std::string& input, html::Arena& arena) {
    html::Tokenizer tokenizer(input, arena);
    Collected out;
    html::Token token;
    for (tokenizer.next(token); token.kind != html::TokenKind::EndOfFile; tokenizer.next(token)) {
        out.tokens.push_back(token);
        out.attributes.emplace_back(token.attributes, token.attributes + token.attributeCount);
        if (token.kind == html::TokenKind::StartTag && token.tag == html::Tag::Script)
            tokenizer.setState(html::TokenizerState::ScriptData);
    }
    return out;
}

std::string allText(const Collected& c) {
    std::string text;
    for (const html::Token& t : c.tokens)
        if (t.kind == html::TokenKind::Character) text += t.data;
    return text;
}

bool pointsInto(std::string_view view, const std::string& input) {
    return view.data() >= input.data() && view.data() + view.size() <= input.data() + input.size();
}

TEST(Tokenizer, KeepsRepeatedAttributesInSourceOrder) {
    html::Arena arena;
    const std::string input = R"(<DIV class="a" ID=x CLASS='b' class=c&amp;d data-x Class>)";
    const Collected c = tokenize(input, arena);
    ASSERT_EQ(c.tokens.size(), 1u);
    EXPECT_EQ(c.tokens[0].name, "div");
    EXPECT_EQ(c.tokens[0].tag, html::Tag::Div);
    const std::vector<std::pair<std::string, std::string>> expected = {{"class", "a"},   {"id", "x"},    {"class", "b"},
                                                                       {"class", "c&d"}, {"data-x", ""}, {"class", ""}};
    ASSERT_EQ(c.attributes[0].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(c.attributes[0][i].name, expected[i].first) << i;
        EXPECT_EQ(c.attributes[0][i].value, expected[i].second) << i;
    }
}

TEST(Tokenizer, EndTagsCarryNoAttributes) {
    html::Arena arena;
    const Collected c = tokenize("<p>x</p class=y>", arena);
    ASSERT_EQ(c.tokens.size(), 3u);
    EXPECT_EQ(c.tokens[2].kind, html::TokenKind::EndTag);
    EXPECT_EQ(c.tokens[2].attributeCount, 0u);
}

TEST(Tokenizer, PassesBytesThatAreNotUtf8Unchanged) {
    struct Case {
        const char* name;
        std::string input;
        std::string text;       // all character data
        std::string attribute;  // value of the first attribute, if any
    };
    const std::string bad = "\xFF\xC3(\xE2\x82\xED\xA0\x80\xF8\x80";  // stray, truncated, surrogate, 5-byte lead
    const std::vector<Case> cases = {
        {"text", "a" + bad + "b", "a" + bad + "b", ""},
        {"text around a reference", bad + "&amp;" + bad, bad + "&" + bad, ""},
        {"rcdata", "<title>" + bad + "</title>", bad, ""},
        {"double-quoted value", "<a title=\"" + bad + "&lt;\">", "", bad + "<"},
        {"unquoted value", "<a title=" + bad + ">", "", bad},
        {"script", "<script>" + bad + "</script>", bad, ""},
    };
    for (const Case& c : cases) {
        html::Arena arena;
        const Collected got = tokenize(c.input, arena);
        EXPECT_EQ(allText(got), c.text) << c.name;
        if (!c.attribute.empty()) {
            ASSERT_FALSE(got.attributes.empty()) << c.name;
            ASSERT_EQ(got.attributes[0].size(), 1u) << c.name;
            EXPECT_EQ(got.attributes[0][0].value, c.attribute) << c.name;
        }
    }
}

TEST(Tokenizer, NormalisesNewlinesInLongRuns) {
    // CR LF and lone CR at every offset of the 16-byte blocks the scanner
    // reads, in text, attribute values and comments.
    for (std::size_t offset = 0; offset < 40; ++offset) {
        const std::string pad(offset, 'x');
        const std::string raw = pad + "a\r\nb\rc\r\r\nd" + std::string(37, 'y') + "\r";
        const std::string want = pad + "a\nb\nc\n\nd" + std::string(37, 'y') + "\n";
        std::string input = raw;
        input.append("<p title=\"").append(raw).append("\"><!--").append(raw).append("-->").append(raw);
        html::Arena arena;
        const Collected c = tokenize(input, arena);
        ASSERT_EQ(c.tokens.size(), 4u) << offset;
        EXPECT_EQ(c.tokens[0].data, want) << offset;
        EXPECT_EQ(c.attributes[1][0].value, want) << offset;
        EXPECT_EQ(c.tokens[2].data, want) << offset;
        EXPECT_EQ(c.tokens[3].data, want) << offset;
    }
}

TEST(Tokenizer, NormalisesNewlinesInEscapedScriptData) {
    // CR LF and lone CR in the escaped and double escaped text and right
    // after their dashes; the html5lib data has none there.
    html::Arena arena;
    const std::string input = "<script><!--a\r\nb-\r\nc--\rd<script>e\r\nf-\rg--\r\nh</script>i\rj</script>";
    const Collected c = tokenize(input, arena);
    ASSERT_EQ(c.tokens.size(), 3u);
    EXPECT_EQ(c.tokens[1].data, "<!--a\nb-\nc--\nd<script>e\nf-\ng--\nh</script>i\nj");
    EXPECT_EQ(c.tokens[2].kind, html::TokenKind::EndTag);
}

TEST(Tokenizer, CarriageReturnAtEndOfInput) {
    html::Arena arena;
    EXPECT_EQ(allText(tokenize("a\r", arena)), "a\n");
    EXPECT_EQ(allText(tokenize("\r", arena)), "\n");
    EXPECT_EQ(allText(tokenize("<script>\r\n\r", arena)), "\n\n");
}

TEST(Tokenizer, TextNeedingNoChangeStaysAViewIntoTheInput) {
    html::Arena arena;
    const std::string input = "<p class=\"lead\" id=x>Plain text a < b, AT&T.</p><!-- note --><p>with&nbsp;ref</p>";
    const Collected c = tokenize(input, arena);
    ASSERT_EQ(c.tokens.size(), 7u);
    EXPECT_TRUE(pointsInto(c.attributes[0][0].value, input));
    EXPECT_TRUE(pointsInto(c.attributes[0][1].value, input));
    EXPECT_EQ(c.tokens[1].data, "Plain text a < b, AT&T.");
    EXPECT_TRUE(pointsInto(c.tokens[1].data, input));
    EXPECT_TRUE(pointsInto(c.tokens[3].data, input));  // comment
    EXPECT_EQ(c.tokens[5].data, "with\xC2\xA0ref");    // decoded: copied
    EXPECT_FALSE(pointsInto(c.tokens[5].data, input));
}

TEST(Tokenizer, FlagsRunsHoldingNul) {
    html::Arena arena;
    static const char raw[] = "a\0b<p>cd<script>e\0f";
    const std::string input(raw, sizeof raw - 1);
    const Collected c = tokenize(input, arena);
    ASSERT_EQ(c.tokens.size(), 5u);
    EXPECT_TRUE(c.tokens[0].hasNul);
    EXPECT_EQ(c.tokens[0].data, std::string_view("a\0b", 3));
    EXPECT_FALSE(c.tokens[2].hasNul);
    EXPECT_FALSE(c.tokens[4].hasNul);  // script data turns U+0000 into U+FFFD
    EXPECT_EQ(c.tokens[4].data,
              "e\xEF\xBF\xBD"
              "f");
}

// A token as text, U+0000 in character data read as U+FFFD, so that
// sequences can be compared whole.
std::string describe(const Collected& c) {
    std::string out;
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
        const html::Token& t = c.tokens[i];
        out += std::to_string(static_cast<int>(t.kind)) + " " + std::string(t.name) + " [";
        for (const html::TokenAttribute& a : c.attributes[i])
            out.append(a.name).append("=").append(a.value).append(" ");
        out += "] ";
        for (char ch : t.data) ch == '\0' ? out.append("\xEF\xBF\xBD") : out.append(1, ch);
        out += "\n";
    }
    return out;
}

TEST(Tokenizer, ReadsTheSameBeforeAndAfterTheFirstCarriageReturnOrNul) {
    // Up to the input's first CR or U+0000 the scans look for neither; the
    // first one at every offset of a page must read as its equivalent
    // (CR LF and CR as LF, U+0000 as U+FFFD) that takes no such path.
    const std::string page =
        "<!DOCTYPE html><p class=\"lead intro\" id=x>Some text &amp; more text</p>"
        "<!-- a comment here --><script>if (a < b) c();</script><a href='/y/z'>link</a> tail";
    struct Variant {
        std::string inserted, equivalent;
    };
    const std::vector<Variant> variants = {{"\r\n", "\n"}, {"\r", "\n"}, {std::string(1, '\0'), "\xEF\xBF\xBD"}};
    for (const Variant& v : variants) {
        for (std::size_t at = 0; at <= page.size(); ++at) {
            std::string input = page, expected = page;
            input.insert(at, v.inserted).append(v.inserted);
            expected.insert(at, v.equivalent).append(v.equivalent);
            html::Arena arena, expectedArena;
            EXPECT_EQ(describe(tokenize(input, arena)), describe(tokenize(expected, expectedArena)))
                << "at " << at << " of " << static_cast<int>(v.inserted[0]);
        }
    }
}

TEST(Tokenizer, KeepsReturningEndOfFile) {
    // The end met in text, in a tag, an attribute, a comment, script data
    // and "</": after the first end of file only more of them follow.
    for (const std::string input : {"<p>x", "<p cla", "<a href='x", "x<!-- c", "<script>a", "a</", ""}) {
        html::Arena arena;
        html::Tokenizer tokenizer(input, arena);
        html::Token token;
        int tokens = 0;
        for (tokenizer.next(token); token.kind != html::TokenKind::EndOfFile; tokenizer.next(token)) {
            ASSERT_LT(++tokens, 5) << input;
            if (token.kind == html::TokenKind::StartTag && token.tag == html::Tag::Script)
                tokenizer.setState(html::TokenizerState::ScriptData);
        }
        for (int i = 0; i < 3; ++i) {
            tokenizer.next(token);
            EXPECT_EQ(token.kind, html::TokenKind::EndOfFile) << input;
        }
    }
}

}  // namespace
