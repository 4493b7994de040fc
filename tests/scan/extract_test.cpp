// Content blocks and their text, and reading page files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "scan/listed_tree.h"
#include "scan/scan_internal.h"
#include "support/adoption_storm.h"
#include "support/files.h"

namespace sitedex {
namespace {

// The block texts of a page in document order; nullopt when it fails to parse.
std::optional<std::vector<std::string>> blockTexts(std::string_view page) {
    html::Arena arena;
    html::ParseResult parsed = parsePage(page, arena);
    if (parsed.status != html::ParseStatus::Ok || parsed.document == nullptr) return std::nullopt;
    std::vector<std::string> texts;
    forEachContentBlock(parsed, [&](const html::Node* block) {
        texts.emplace_back();
        extractText(block, texts.back());
    });
    return texts;
}

using Texts = std::vector<std::string>;

struct ExtractCase {
    std::string page;
    Texts blocks;
};

TEST(ContentBlocks, Table) {
    const std::vector<ExtractCase> cases = {
        // The class test is a case-sensitive substring test on the last class attribute.
        {R"(<div class="entry-content-wrapper">a</div>)", {"a "}},
        {R"(<p class="my-entry-info">b</p>)", {"b "}},
        {R"(<p class="entry-entry-x eentry-info">b2</p>)", {"b2 "}},
        {R"(<p class="x entry-inf">b3</p>)", {}},
        {R"(<div class="Entry-Content">c</div>)", {}},
        {R"(<div CLASS="entry-content">d</div>)", {"d "}},
        {R"(<div class="entry&#45;info">e</div>)", {"e "}},
        {R"(<div class="&#x65;ntry&#x2D;content">e2</div>)", {"e2 "}},
        {R"(<div class="x" class="entry-info">f</div>)", {"f "}},
        {R"(<div class="entry-info" class="x">g</div>)", {}},
        {R"(<div data-class="entry-info">h</div>)", {}},
        // Block text: every text node followed by one space.
        {R"(<div class="entry-content">Hallo <b>Welt</b></div>)", {"Hallo  Welt "}},
        {R"(<div class="entry-content">Wör<b>ter</b></div>)", {"Wör ter "}},
        {"<div class=\"entry-content\">a<!-- c -->b</div>", {"a b "}},
        {R"(<div class="entry-content"></div>)", {""}},
        {R"(<div class="entry-content"><img></div>)", {""}},
        // A block inside a block is part of the outer one only.
        {R"(<div class="entry-content"><p class="entry-info">x</p></div>)", {"x "}},
        {R"(<header class="entry-header">h</header><div class="entry-content">c</div>)", {"h ", "c "}},
        {R"(<body class="single entry-content"><p>t</p>)", {"t "}},
        // The only content class comes from a later tag merged into an element.
        {R"(<body><p>t2</p><body class="entry-content">)", {"t2 "}},
        {R"(<html><p>t3</p><html class="entry-content">)", {"t3 "}},
        {R"(<body class="x"><p>t4</p><body class="entry-content">)", {}},
        // Template contents, and the clones of the adoption agency.
        {R"(<template><div class="entry-info">tp</div></template>)", {"tp "}},
        {R"(<b class="entry-info">b1<p>b2</b>b3</p>)", {"b1 ", "b2 "}},
        // Raw text inside a block is taken as written.
        {R"(<div class="entry-content"><script>if (a &amp;&lt; b) {}</script></div>)", {"if (a &amp;&lt; b) {} "}},
        {R"(<div class="entry-content"><style>p &gt; a {}</style></div>)", {"p &gt; a {} "}},
        {R"(<div class="entry-content"><noscript><img src="a.jpg"></noscript></div>)", {"<img src=\"a.jpg\"> "}},
        {R"(<div class="entry-content"><textarea>a &amp; b</textarea></div>)", {"a & b "}},
        // Foreign content is searched too.
        {R"(<svg><g class="entry-info"><text>s</text></g></svg>)", {"s "}},
        {R"(<math><mi class="entry-header">m</mi></math>)", {"m "}},
        {"", {}},
        {"<p>no block</p>", {}},
    };
    for (const ExtractCase& c : cases) {
        auto got = blockTexts(c.page);
        ASSERT_TRUE(got.has_value()) << c.page;
        EXPECT_EQ(c.blocks, *got) << c.page;
    }
}

// A block's headings: text, offset into the block text, anchor.
struct HeadingCase {
    std::string page;
    // Per heading "offset|text|anchor", by block.
    std::vector<std::vector<std::string>> headings;
};

TEST(ContentBlocks, HeadingsWithTheirOffsetsAndAnchors) {
    const std::string longId(kHeadingAnchorBytes + 1, 'i');
    const std::string longHeading(kHeadingTextBytes - 1, 'x');
    const std::vector<HeadingCase> cases = {
        // The id on the heading; else on the nearest element around it, as
        // documentation generators put it on a section; else none.
        {R"(<div class="entry-content"><p>Vorwort</p><h2 id="teil-1">Teil <em>eins</em></h2><p>Text</p></div>)",
         {{"8|Teil  eins|teil-1"}}},
        {R"(<div class="entry-content"><section id="method.push"><div id=""><h4>push</h4></div></section></div>)",
         {{"0|push|method.push"}}},
        {R"(<section id="outer"><div class="entry-content"><h3>Draußen</h3></div></section>)", {{"0|Draußen|outer"}}},
        {R"(<body id="top"><div class="entry-content"><h1>Ohne</h1><h2 id="">Leer</h2></div>)",
         {{"0|Ohne|", "5|Leer|"}}},
        // A post's <article> id is its first heading's, not that of the
        // headings after it; a section's is its own first heading's.
        {R"(<article id="post-7"><div class="entry-content"><h1>Titel</h1><p>x</p><h2>Weiter</h2>)"
         R"(<section id="s"><h3>Drin</h3><h4>Auch</h4></section></div></article>)",
         {{"0|Titel|post-7", "8|Weiter|", "15|Drin|s", "20|Auch|"}}},
        // White space at a heading's ends is not its text; a heading without
        // text is none; the text of a heading inside a heading is the outer one's.
        {"<div class=\"entry-content\"><h2>\n  Mitte \n</h2><h3> <img> </h3><h1>A<div><h2 "
         "id=\"in\">B</h2></div></h1>x</div>",
         {{"3|Mitte|", "15|A B|"}}},
        // Nested blocks: the inner block is part of the outer one's text.
        {R"(<div class="entry-content"><p>ab</p><div class="entry-info"><h5 id="n">Innen</h5></div></div>)"
         R"(<header class="entry-header"><h6>Fuß</h6></header>)",
         {{"3|Innen|n"}, {"0|Fuß|"}}},
        // An id too long to keep is none; the next one around serves.
        {R"(<div class="entry-content" id="block"><h2 id=")" + longId + R"(">Lang</h2></div>)", {{"0|Lang|block"}}},
        // A long heading is cut at a character boundary.
        {R"(<div class="entry-content"><h2>)" + longHeading + "äöü</h2></div>", {{"0|" + longHeading + "|"}}},
        // Outside a block no heading counts.
        {R"(<h1 id="t">Titel</h1><div class="entry-content"><p>x</p></div>)", {{}}},
    };
    for (const HeadingCase& c : cases) {
        SCOPED_TRACE(c.page);
        html::Arena arena;
        html::ParseResult parsed = parsePage(c.page, arena);
        ASSERT_EQ(html::ParseStatus::Ok, parsed.status);
        std::vector<std::vector<std::string>> got;
        std::string text;
        std::vector<BlockHeading> headings;
        forEachContentBlock(parsed, [&](const html::Node* block) {
            text.clear();
            extractText(block, text);
            blockHeadings(block, text, headings);
            std::vector<std::string>& rows = got.emplace_back();
            for (const BlockHeading& h : headings) {
                // The text is the block text's at the offset.
                EXPECT_EQ(std::string_view(text).substr(h.offset, h.text.size()), h.text);
                rows.push_back(std::to_string(h.offset) + "|" + std::string(h.text) + "|" + std::string(h.anchor));
            }
        });
        EXPECT_EQ(c.headings, got);
    }
}

TEST(ContentBlocks, HeadingsOfABlockAreBounded) {
    std::string page = R"(<div class="entry-content">)";
    for (std::size_t i = 0; i < kPageHeadings + 3; ++i) page += "<h3>h</h3>";
    page += "</div>";
    html::Arena arena;
    html::ParseResult parsed = parsePage(page, arena);
    std::string text;
    std::vector<BlockHeading> headings;
    forEachContentBlock(parsed, [&](const html::Node* block) {
        extractText(block, text);
        blockHeadings(block, text, headings);
    });
    ASSERT_EQ(kPageHeadings, headings.size());
    EXPECT_EQ(2 * (kPageHeadings - 1), headings.back().offset);
}

TEST(ContentBlocks, NestingBeyondTheParserLimitYieldsNothing) {
    // `depth` nested divs, the innermost a content block; html and body
    // count among the 512 open elements.
    auto nested = [](int depth) {
        std::string page = R"(<div class="entry-info">before</div>)";
        for (int i = 1; i < depth; ++i) page += "<div>";
        page += R"(<div class="entry-content">deep)";
        return page;
    };
    auto ok = blockTexts(nested(510));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ((Texts{"before ", "deep "}), *ok);
    EXPECT_FALSE(blockTexts(nested(511)).has_value());
}

TEST(ReadPageFile, RegularFilesOnly) {
    testsupport::TempDir tmp;
    const std::string big(300000, 'x');
    testsupport::writeFile(tmp / "page.html", "<p>text</p>");
    testsupport::writeFile(tmp / "empty.html", "");
    testsupport::writeFile(tmp / "big.html", big);
    testsupport::writeFile(tmp / "missing.html", "");
    testsupport::makeDirs(tmp / "dir");
    // A named pipe with no writer would block a plain open.
    ASSERT_EQ(0, ::mkfifo((tmp / "fifo.html").c_str(), 0644));
    ASSERT_EQ(0, ::symlink((tmp / "page.html").c_str(), (tmp / "link.html").c_str()));
    ASSERT_EQ(0, ::symlink("dir", (tmp / "dir.html").c_str()));

    testsupport::TempDir outside;
    testsupport::writeFile(outside / "secret.html", "secret");
    testsupport::writeFile(tmp / "swapped.html", "swapped");

    scantest::ListedTree tree(tmp.path);
    // Gone between the listing and the read, or made a link to a file
    // outside the tree.
    ASSERT_EQ(0, ::unlink((tmp / "missing.html").c_str()));
    ASSERT_EQ(0, ::rename((tmp / "swapped.html").c_str(), (outside / "swapped.html").c_str()));
    ASSERT_EQ(0, ::symlink((outside / "secret.html").c_str(), (tmp / "swapped.html").c_str()));
    EXPECT_EQ("<p>text</p>", tree.read(tmp / "page.html"));
    EXPECT_EQ("", tree.read(tmp / "empty.html"));
    EXPECT_EQ(big, tree.read(tmp / "big.html"));
    EXPECT_EQ("<p>text</p>", tree.read(tmp / "link.html"));
    EXPECT_EQ(std::nullopt, tree.read(tmp / "swapped.html"));
    EXPECT_EQ(std::nullopt, tree.read(tmp / "dir.html"));
    EXPECT_EQ(std::nullopt, tree.read(tmp / "missing.html"));
    EXPECT_EQ(std::nullopt, tree.read(tmp / "fifo.html"));
}

// A worker keeps its read buffer and parser arena from page to page. After
// a page whose tree passed the parser's bound, the pages that follow are
// indexed whole: a smaller one, and one larger than any before.
TEST(ProcessPage, ScratchReusedAfterAPageBeyondTheBound) {
    testsupport::TempDir tmp;
    // Dense markup, a node every few bytes: `count` words beginning with `letter`.
    const auto dense = [](char letter, int count) {
        std::string page = "<div class=entry-content>";
        for (int i = 0; i < count; ++i) page += "<b>" + std::string(1, letter) + "w" + std::to_string(i) + "</b> ";
        return page + "</div>";
    };
    testsupport::writeFile(tmp / "1.html", dense('a', 20000));
    testsupport::writeFile(tmp / "2.html",
                           "<div class=entry-content>sturmwort" + testsupport::adoptionStorm(256 << 10) + "</div>");
    testsupport::writeFile(tmp / "3.html", dense('b', 100));
    testsupport::writeFile(tmp / "4.html", dense('c', 200000));

    scantest::ListedTree tree(tmp.path);
    StopList stop;
    WordIndex index;
    WorkerScratch scratch(tree.root);
    std::uint64_t ordinal = 0;
    for (const auto& [path, entry] : tree.pages) {
        scratch.entry = &entry;
        processHTMLFile(path, "/", tmp.path, ordinal++, IndexTarget{stop, index}, scratch);
    }
    ASSERT_EQ(4u, ordinal);

    EXPECT_TRUE(index.findWord("sturmwort").empty());
    EXPECT_EQ(20000u + 100u + 200000u, index.wordCount());
    for (const char* word : {"aw0", "aw19999", "bw0", "bw99", "cw0", "cw199999"})
        EXPECT_EQ(1u, index.findWord(word).size()) << word;
}

}  // namespace
}  // namespace sitedex
