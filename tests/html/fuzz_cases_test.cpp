// Replays the fuzzer's seed corpus and every input it once failed on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/tree_check.h"
#include "html/html.h"
#include "support/adoption_storm.h"

namespace {

// Each saved input passes what the fuzz target holds it to: memory within
// html::arenaLimit and a tree that hangs together.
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
            EXPECT_LE(arena.peakBytes(), html::arenaLimit(input.size())) << entry.path();
            // The formatting-element storms among them stay within the bound.
            EXPECT_NE(result.status, html::ParseStatus::TooLarge) << entry.path();
            if (result.status == html::ParseStatus::Ok) {
                const char* broken = treecheck::checkTree(result.document, treecheck::maxNodesIn(arena.peakBytes()));
                EXPECT_EQ(broken, nullptr) << entry.path() << ": " << broken;
            }
            ++files;
        }
    }
    EXPECT_GT(files, 0);
}

// The tree check the replay relies on sees each kind of broken link (a
// check that cannot fail would let the replay pass on any tree).
TEST(FuzzCases, TreeCheckFindsBrokenLinks) {
    // In <p>a<b>b</b><i>c</i></p>: p's children are "a", b and i.
    struct Case {
        const char* name;
        void (*breakTree)(html::Node* p);
    };
    const Case cases[] = {
        {"last child has a next sibling", [](html::Node* p) { p->lastChild()->setNextSibling(p->firstChild()); }},
        {"child's parent is another node",
         [](html::Node* p) { p->firstChild()->nextSibling()->setParent(p->parent()); }},
        {"previous link skips a sibling", [](html::Node* p) { p->lastChild()->setPreviousOrLast(p->firstChild()); }},
        {"text node with a child", [](html::Node* p) { p->firstChild()->setFirstChild(p->lastChild()); }},
        {"document below the root",
         [](html::Node* p) { p->firstChild()->nextSibling()->kind = html::NodeKind::Document; }},
        {"child loops back to an ancestor",
         [](html::Node* p) {
             html::Node* b = p->firstChild()->nextSibling();
             b->firstChild()->setNextSibling(p);
         }},
    };
    const std::string input = "<p>a<b>b</b><i>c</i></p>";
    for (const Case& c : cases) {
        html::Arena arena;
        html::ParseResult result = html::parseDocument(input, arena);
        ASSERT_EQ(result.status, html::ParseStatus::Ok) << c.name;
        const std::size_t maxNodes = treecheck::maxNodesIn(arena.peakBytes());
        ASSERT_EQ(treecheck::checkTree(result.document, maxNodes), nullptr) << c.name;
        html::Node* p = result.document->lastChild()->lastChild()->firstChild();  // html, body, p
        ASSERT_EQ(p->name(), "p");
        c.breakTree(p);
        EXPECT_NE(treecheck::checkTree(result.document, maxNodes), nullptr) << c.name;
    }
}

std::string textOf(const html::Node* node) {
    std::string text;
    for (const html::Node* child = node->firstChild(); child; child = child->nextSibling())
        text += child->kind == html::NodeKind::Text ? std::string(child->data()) : textOf(child);
    return text;
}

// Each paragraph would get a clone of every open formatting element; past
// the parser's ceiling the clones stop, but no text goes missing.
TEST(FuzzCases, ReconstructionCeilingKeepsEveryText) {
    struct Case {
        const char* name;
        std::string open, repeat;
        int formatting, repeats;
    };
    const Case cases[] = {
        {"paragraphs", "<p>", "x<p>", 400, 3000},
        // Formatting elements left open by their div, then many divs: the
        // shape that grew a tree of 95 times the page before the ceiling.
        {"divs", "", "<div>x</div>", 400, 200000},
    };
    for (const Case& c : cases) {
        std::string input = c.open;
        for (int i = 0; i < c.formatting; ++i) input += "<div><b id=" + std::to_string(i) + "></div>";
        std::string expected;
        for (int i = 0; i < c.repeats; ++i) {
            input += c.repeat;
            expected += 'x';
        }
        html::Arena arena;
        html::ParseResult result = html::parseDocument(input, arena);
        ASSERT_EQ(result.status, html::ParseStatus::Ok) << c.name;
        EXPECT_EQ(textOf(result.document), expected) << c.name;
        EXPECT_LE(arena.peakBytes(), html::arenaLimit(input.size())) << c.name;
    }
}

// Markup whose tree cannot be held within the bound fails the parse as a
// whole (the page is then passed over, with a line that names it), and the
// arena never goes past the bound on the way.
TEST(FuzzCases, TreesBeyondTheBoundFailTheParse) {
    const std::string storm = testsupport::adoptionStorm(256 << 10);
    html::Arena arena;
    html::ParseResult result = html::parseDocument(storm, arena);
    EXPECT_EQ(result.status, html::ParseStatus::TooLarge);
    EXPECT_EQ(result.document, nullptr);
    EXPECT_LE(arena.peakBytes(), html::arenaLimit(storm.size()));

    // The same arena parses the next page normally: here a tag with masses
    // of empty attributes, 24 bytes for every 2 (they passed the bound
    // while an attribute took 40), each one kept.
    std::string masses = "<p";
    std::size_t count = 0;
    for (; masses.size() < (2u << 20); ++count) masses += " a";
    masses += ">text";
    arena.reset();
    result = html::parseDocument(masses, arena);
    ASSERT_EQ(result.status, html::ParseStatus::Ok);
    EXPECT_EQ(textOf(result.document), "text");
    const html::Node* p = result.document->lastChild()->lastChild()->firstChild();  // html, body, p
    EXPECT_EQ(p->attributes().size(), count);
}

}  // namespace
