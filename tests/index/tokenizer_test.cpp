#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "index/index.h"
#include "support/index_text.h"

namespace {

using Snapshot = std::map<std::string, std::vector<std::string>>;

Snapshot snapshot(const sitedex::WordIndex& index) {
    Snapshot all;
    for (sitedex::WordId id = 0; id < index.wordCount(); ++id) {
        auto& links = all[std::string(index.wordText(id))];
        for (sitedex::LinkId link : index.wordLinks(id)) links.emplace_back(index.linkText(link));
    }
    return all;
}

std::vector<std::string> wordsInOrder(const sitedex::WordIndex& index) {
    std::vector<std::string> got;
    for (sitedex::WordId id = 0; id < index.wordCount(); ++id) got.emplace_back(index.wordText(id));
    return got;
}

// Indexes one block of a page given by its link, with a page state of its own.
void indexBlock(sitedex::WordIndex& index, const sitedex::StopList& stop, std::string_view text,
                std::string_view link) {
    testsupport::indexText(text, link, stop, index);
}

// Indexes one block with a page state that a worker keeps across pages.
void indexBlock(sitedex::WordIndex& index, sitedex::PageState& page, std::string_view text, std::string_view link,
                std::uint64_t ordinal = 0) {
    if (page.link != link || page.ordinal != ordinal) page.bind(link, ordinal);
    sitedex::tokenizeAndIndex(text, page, sitedex::StopList{}, index);
}

TEST(Tokenizer, WorkedExample) {
    sitedex::StopList stop;
    for (const char* w : {"und", "der", "z.b."}) stop.stopWords.insert(w);
    stop.stopPhrases = {"zum beispiel"};
    sitedex::WordIndex index;
    indexBlock(index, stop, "Zum Beispiel: Der Öl-Preis (2021) stieg um 3 %, z.B. am Montag! ", "/wp/2021/03/post");
    const std::vector<std::string> link = {"/wp/2021/03/post"};
    const Snapshot want = {{"öl-preis", link}, {"2021", link}, {"stieg", link}, {"z.b", link}, {"montag", link}};
    EXPECT_EQ(snapshot(index), want);
    // Words enter the index in text order.
    EXPECT_EQ(wordsInOrder(index), (std::vector<std::string>{"öl-preis", "2021", "stieg", "z.b", "montag"}));
}

TEST(Tokenizer, WordFilters) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"non-ASCII passes length test", "Öl Ol", {"öl"}},
        {"only trim characters", "-- (...) *+* %,", {}},
        {"percent kept inside", "100% 50%)", {"100%", "50%"}},
        {"typographic quotes kept", "„Zitat“ –dash–", {"„zitat“", "–dash–"}},
        {"no-break space splits, zero-width does not",
         "eins\u00A0zwei drei\u200Bvier",
         {"eins", "zwei", "drei\u200Bvier"}},
        {"lower-casing", "İSTANBUL GROẞ", {"istanbul", "groß"}},
        {"empty text", "", {}},
        {"white space only", " \t\n\u3000", {}},
        {"ASCII lower-cased eight at a time, @ [ ` { kept",
         "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[`{ Ab",
         {"@abcdefghijklmnopqrstuvwxyz[`{"}},
        {"long word trimmed past sixteen bytes",
         "((Donaudampfschifffahrtsgesellschafts-Kapitän)).",
         {"donaudampfschifffahrtsgesellschafts-kapitän"}},
        {"trim characters inside a word kept", "a.b.c... x!y!z", {"a.b.c", "x!y!z"}},
        {"several words, trims and wide spaces in each piece of sixteen bytes",
         "Ab, cd; efg. Hij (klm) nop\u00A0qrs\u2003tuv wxyz, \u00C4pfel\u2013Birnen\u2026, ende",
         {"efg", "hij", "klm", "nop", "qrs", "tuv", "wxyz", "\u00E4pfel\u2013birnen\u2026", "ende"}},
        {"ellipsis belongs to the word, em space splits", "wort…\u2003ende", {"wort…", "ende"}},
        {"invalid byte becomes U+FFFD", "AB\xFF", {"ab\uFFFD"}},
    };
    for (const auto& c : cases) {
        sitedex::WordIndex index;
        indexBlock(index, sitedex::StopList{}, c.text, "p.html");
        EXPECT_EQ(wordsInOrder(index), c.words) << c.name;
    }
}

TEST(Tokenizer, StopPhrases) {
    struct Case {
        const char* name;
        std::vector<std::string> phrases;
        const char* text;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"boundaries ignored", {"zum beispiel"}, "zum beispielsatz", {"satz"}},
        {"line feed does not match", {"zum beispiel"}, "Zum\nBeispiel", {"zum", "beispiel"}},
        {"no-break space does not match", {"zum beispiel"}, "zum\u00A0beispiel", {"zum", "beispiel"}},
        {"spaces left by earlier phrase", {"<br>", "kaffee tee"}, "Kaffee<br>Tee milch", {"milch"}},
        {"later phrase runs after, not before", {"kaffee tee", "<br>"}, "Kaffee<br>Tee", {"kaffee", "tee"}},
        {"non-overlapping left to right", {"aa aa"}, "aa aa aa xyz", {"xyz"}},
        {"replacement separates words", {"<br>"}, "eins<br>zwei", {"eins", "zwei"}},
    };
    for (const auto& c : cases) {
        sitedex::WordIndex index;
        sitedex::StopList stop;
        stop.stopPhrases = c.phrases;
        indexBlock(index, stop, c.text, "p.html");
        EXPECT_EQ(wordsInOrder(index), c.words) << c.name;
    }
}

TEST(Tokenizer, EachPageLinkOncePerWord) {
    // Two pages that give the same link "/wp/post", interleaved with a
    // third page, through separate page states.
    sitedex::WordIndex index;
    sitedex::PageState a, b, c;
    indexBlock(index, a, "alpha beta", "/wp/post");
    indexBlock(index, b, "beta gamma", "/wp/post");
    indexBlock(index, c, "alpha other", "/wp/other.html");
    indexBlock(index, a, "alpha gamma delta alpha", "/wp/post");
    indexBlock(index, b, "delta", "/wp/post");
    const Snapshot want = {{"alpha", {"/wp/post", "/wp/other.html"}},
                           {"beta", {"/wp/post"}},
                           {"gamma", {"/wp/post"}},
                           {"other", {"/wp/other.html"}},
                           {"delta", {"/wp/post"}}};
    EXPECT_EQ(snapshot(index), want);
    EXPECT_EQ(index.linkCount(), 2u);
}

TEST(Tokenizer, RepeatedBlocksAndReusedState) {
    sitedex::WordIndex index;
    sitedex::PageState page;
    indexBlock(index, page, "eins zwei eins", "/one.html");
    indexBlock(index, page, "zwei drei", "/one.html");
    indexBlock(index, page, "drei", "/two.html");       // same state, next page
    indexBlock(index, page, "eins drei", "/one.html");  // and back again
    // The same block once more with a fresh state changes nothing.
    indexBlock(index, sitedex::StopList{}, "zwei drei", "/one.html");
    const Snapshot want = {{"eins", {"/one.html"}}, {"zwei", {"/one.html"}}, {"drei", {"/one.html", "/two.html"}}};
    EXPECT_EQ(snapshot(index), want);

    EXPECT_EQ(index.findWord("drei").size(), 2u);
    EXPECT_TRUE(index.findWord("vier").empty());
    const sitedex::LinkList drei = index.findWord("drei");
    EXPECT_NE(std::find(drei.begin(), drei.end(), index.findWord("eins").front()), drei.end());
}

// A worker's page state carries stamps by word id; used with another
// index, whose ids name other words, it must start afresh.
TEST(Tokenizer, PageStateMovesToAnotherIndex) {
    sitedex::PageState page;
    sitedex::WordIndex first, second;
    indexBlock(first, page, "eins zwei", "/one.html");
    page.bind("/one.html", 0);
    indexBlock(second, page, "drei eins", "/one.html");
    indexBlock(second, page, "zwei", "/one.html");
    const Snapshot want = {{"drei", {"/one.html"}}, {"eins", {"/one.html"}}, {"zwei", {"/one.html"}}};
    EXPECT_EQ(snapshot(second), want);
}

// Pages finished out of walk order (as workers on several cores finish
// them) end up with their links in walk order, as one worker would have
// added them; a link given by two pages takes the earlier page's place.
TEST(Tokenizer, LinksSettleInWalkOrder) {
    sitedex::WordIndex index;
    sitedex::PageState worker1, worker2;
    indexBlock(index, worker2, "gemeinsam zwei", "/c", 2);
    indexBlock(index, worker1, "gemeinsam", "/a", 0);
    indexBlock(index, worker2, "gemeinsam zwei", "/d", 3);
    indexBlock(index, worker1, "gemeinsam zwei", "/b", 1);
    indexBlock(index, worker1, "gemeinsam zwei", "/d", 4);  // a second page with the link /d
    indexBlock(index, worker2, "zwei", "/a", 5);            // and one with /a, later in the walk
    index.settleLinkOrder();
    const Snapshot want = {{"gemeinsam", {"/a", "/b", "/c", "/d"}}, {"zwei", {"/b", "/c", "/d", "/a"}}};
    EXPECT_EQ(snapshot(index), want);
}

// Pages finished in a shuffled order, each at most a few places from its
// walk position (as workers finish them), against the same pages added in
// walk order: every list ends the same. Some links are given by two pages,
// and words common to most pages make long lists whose late links find
// their place among the last ones, or in an earlier block.
TEST(Tokenizer, LatePagesSettleLikeWalkOrder) {
    constexpr int kPages = 400;
    const auto textOf = [](int p) {
        std::string text = "alle";
        if (p % 2 == 0) text += " gerade";
        if (p % 7 != 3) text += " meiste";
        text += " w" + std::to_string(p % 13);
        return text;
    };
    const auto linkOf = [](int p) {
        return "/p" + std::to_string(p % 5 == 4 ? p - 1 : p);
    };  // some pages give the link before theirs
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        std::vector<int> order(kPages);
        for (int p = 0; p < kPages; ++p) order[static_cast<std::size_t>(p)] = p;
        std::uint32_t state = seed;
        const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
        for (std::size_t i = 0; i + 1 < order.size(); ++i)
            std::swap(order[i], order[std::min(order.size() - 1, i + next() % (seed + 1))]);
        sitedex::WordIndex walked, shuffled;
        sitedex::PageState a, b;
        for (int p = 0; p < kPages; ++p) indexBlock(walked, a, textOf(p), linkOf(p), static_cast<std::uint64_t>(p));
        for (const int p : order) indexBlock(shuffled, b, textOf(p), linkOf(p), static_cast<std::uint64_t>(p));
        walked.settleLinkOrder();
        shuffled.settleLinkOrder();
        EXPECT_EQ(snapshot(shuffled), snapshot(walked)) << "seed " << seed;
    }
}

// Lists long enough to run through many blocks and across slabs (a slab
// holds 65,536 slots), their blocks interleaved with those of other words,
// added against walk order and then settled in place.
TEST(Tokenizer, LongListsSettleAcrossBlocks) {
    constexpr int kPages = 70000;
    sitedex::WordIndex index;
    sitedex::PageState page;
    // Pages in reverse walk order: every list must be turned around.
    for (int p = kPages - 1; p >= 0; --p) {
        const std::string text = "alle " + std::string(p % 2 == 0 ? "gerade " : "") + "w" + std::to_string(p % 300);
        indexBlock(index, page, text, "/p" + std::to_string(p), static_cast<std::uint64_t>(p));
    }
    index.settleLinkOrder();
    const Snapshot got = snapshot(index);
    const auto expectRun = [&](const std::string& word, int first, int step) {
        const std::vector<std::string>& links = got.at(word);
        ASSERT_EQ(links.size(), static_cast<std::size_t>((kPages - first + step - 1) / step)) << word;
        for (std::size_t i = 0; i < links.size(); ++i)
            ASSERT_EQ(links[i], "/p" + std::to_string(first + static_cast<int>(i) * step)) << word << " " << i;
    };
    expectRun("alle", 0, 1);
    expectRun("gerade", 0, 2);
    expectRun("w299", 299, 300);
    EXPECT_EQ(index.findWord("alle").size(), static_cast<std::size_t>(kPages));
}

// A word table past the caches' size records a block's words a few words
// ahead of itself; the table doubling in the middle of such a block must
// leave every word and link where it belongs.
TEST(Tokenizer, LargeTableGrowingWithinABlock) {
    constexpr int kWords = 40000;
    const auto words = [](int from, int to) {
        std::string text;
        for (int i = from; i < to; ++i) text += "wort" + std::to_string(i) + " ";
        return text;
    };
    sitedex::WordIndex index;
    sitedex::PageState page;
    indexBlock(index, page, words(0, kWords), "/a.html", 0);
    // Old and new words, then all of them again: the table doubles when
    // the 2^16th word comes, in the middle of this block.
    indexBlock(index, page, words(kWords / 2, 2 * kWords) + words(0, 2 * kWords), "/b.html", 1);
    index.settleLinkOrder();
    ASSERT_EQ(index.wordCount(), static_cast<std::size_t>(2 * kWords));
    for (int i = 0; i < 2 * kWords; ++i) {
        const sitedex::LinkList links = index.findWord("wort" + std::to_string(i));
        std::vector<std::string> got;
        for (const sitedex::LinkId link : links) got.emplace_back(index.linkText(link));
        const std::vector<std::string> want =
            i < kWords ? std::vector<std::string>{"/a.html", "/b.html"} : std::vector<std::string>{"/b.html"};
        ASSERT_EQ(got, want) << i;
    }
}

TEST(Tokenizer, SortedWordsByBytes) {
    // Shared eight-byte prefixes, words that are prefixes of others, bytes
    // above 0x7F and a NUL byte inside a word.
    const std::string text = std::string("zeitungsartikel zeitungsart zeitungsartikelchen äpfel apfel zzz ") +
                             std::string("abc\0d abc abcd\x01", 15) + " zeitungs";
    sitedex::WordIndex index;
    indexBlock(index, sitedex::StopList{}, text, "/p.html");
    std::vector<std::string> got;
    for (sitedex::WordId id : index.sortedWords()) got.emplace_back(index.wordText(id));
    const std::vector<std::string> want = {
        "abc",         std::string("abc\0d", 5), std::string("abcd\x01", 5), "apfel", "zeitungs",
        "zeitungsart", "zeitungsartikel",        "zeitungsartikelchen",      "zzz",   "äpfel",
    };
    EXPECT_EQ(got, want);
}

TEST(Tokenizer, ConcurrentWorkers) {
    // Eight workers, each indexing its own pages block by block; every
    // word must end with each page's link exactly once.
    constexpr int kWorkers = 8, kPages = 25;
    sitedex::WordIndex index;
    std::vector<std::thread> workers;
    workers.reserve(kWorkers);
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([w, &index] {
            sitedex::PageState page;
            sitedex::PageState other;  // a second page that gives the same link
            for (int p = 0; p < kPages; ++p) {
                const std::string number = std::to_string(p);
                std::string link = "/w";
                link += std::to_string(w);
                link += "/p";
                link += number;
                const auto ordinal = static_cast<std::uint64_t>(w) * kPages + p;
                indexBlock(index, page, "gemeinsam wort" + number, link, ordinal);
                indexBlock(index, page, "gemeinsam allen", link, ordinal);
                indexBlock(index, other, "allen", link, ordinal + std::uint64_t{kWorkers} * kPages);
            }
        });
    }
    for (auto& t : workers) t.join();
    index.settleLinkOrder();
    const Snapshot got = snapshot(index);
    ASSERT_EQ(got.size(), 2u + kPages);
    EXPECT_EQ(got.at("gemeinsam").size(), size_t(kWorkers * kPages));
    EXPECT_EQ(got.at("allen").size(), size_t(kWorkers * kPages));
    EXPECT_EQ(got.at("wort7").size(), size_t(kWorkers));
    // Walk order: worker by worker, page by page.
    EXPECT_EQ(got.at("allen").front(), "/w0/p0");
    EXPECT_EQ(got.at("allen").back(), "/w7/p24");
}

}  // namespace
