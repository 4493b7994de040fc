// Content extraction: reading a page, parsing it and handing the text of
// its content blocks to the word index.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "index/collector.h"
#include "index/page_selection.h"
#include "scan/scan_internal.h"
#include "text/console.h"
#include "text/text.h"

namespace sitedex {
namespace {

// Pre-order successor of `node` within the subtree of `root`, skipping the
// children of `node`.
const html::Node* nextOutside(const html::Node* node, const html::Node* root) {
    while (node != root) {
        if (const html::Node* next = node->nextSibling()) return next;
        node = node->parent();
    }
    return nullptr;
}

// Pre-order successor of `node` within the subtree of `root`.
const html::Node* nextInside(const html::Node* node, const html::Node* root) {
    if (const html::Node* child = node->firstChild()) return child;
    return nextOutside(node, root);
}

std::string_view attributeValue(const html::Node* element, std::string_view name) {
    for (const html::Attribute& attribute : element->attributes())
        if (attribute.name() == name) return attribute.value();
    return {};
}

bool isHtmlElement(const html::Node* node, std::string_view name) {
    return node->kind == html::NodeKind::Element && node->ns == html::Namespace::HTML && node->name() == name;
}

bool isHeading(const html::Node* node) {
    return node->kind == html::NodeKind::Element && node->ns == html::Namespace::HTML && node->name().size() == 2 &&
           node->name()[0] == 'h' && node->name()[1] >= '1' && node->name()[1] <= '6';
}

// The element's text with white space runs made one space, ends trimmed.
std::string collapsedText(const html::Node* element) {
    std::string raw;
    extractText(element, raw);
    std::vector<std::string_view> words;
    text::splitWhiteSpace(raw, words);
    std::string out;
    for (std::string_view w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// "YYYY-MM-DD" at the start of a datetime value, or empty.
std::string isoDate(std::string_view value) {
    if (value.size() < 10) return {};
    for (std::size_t i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? value[i] != '-' : (value[i] < '0' || value[i] > '9')) return {};
    }
    return std::string(value.substr(0, 10));
}

// "YYYY-MM" from the first /YYYY/MM/ in the link, or empty.
std::string linkDate(std::string_view link) {
    for (std::size_t i = 0; i + 9 <= link.size(); ++i) {
        const std::string_view s = link.substr(i, 9);
        bool ok = s[0] == '/' && s[5] == '/' && s[8] == '/';
        for (std::size_t j : {1, 2, 3, 4, 6, 7}) ok = ok && s[j] >= '0' && s[j] <= '9';
        if (ok) return std::string(s.substr(1, 4)) + "-" + std::string(s.substr(6, 2));
    }
    return {};
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// HTML's ASCII white space, which separates the tokens of rel and class values.
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Whether the space-separated `tokens` (a rel or class value) hold `token`;
// without regard to ASCII case where `ignoreCase` (rel values are so).
bool hasToken(std::string_view tokens, std::string_view token, bool ignoreCase) {
    std::size_t at = 0;
    while (at < tokens.size()) {
        while (at < tokens.size() && isAsciiSpace(tokens[at])) ++at;
        std::size_t end = at;
        while (end < tokens.size() && !isAsciiSpace(tokens[end])) ++end;
        const std::string_view item = tokens.substr(at, end - at);
        if (item.size() == token.size() && std::equal(item.begin(), item.end(), token.begin(), [&](char a, char b) {
                return ignoreCase ? asciiLower(a) == asciiLower(b) : a == b;
            }))
            return true;
        at = end;
    }
    return false;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// Title, date, language, canonical link and robots rule from the
// document's markup, into the scratch.
void describePage(const html::Node* document, std::string_view link, WorkerScratch& scratch) {
    scratch.docTitle.clear();
    scratch.lang.clear();
    scratch.canonical.clear();
    scratch.leftOut = LeftOut::None;
    std::string timeDate, metaDate;
    bool htmlSeen = false;
    bool canonicalSeen = false;
    for (const html::Node* node = document; node != nullptr; node = nextInside(node, document)) {
        // Once the page's language, title and <time> are known nothing later
        // counts: a post's date usually stands in its header, so the rest of
        // a long page is not walked.
        if (htmlSeen && !scratch.docTitle.empty() && !timeDate.empty()) break;
        if (node->kind != html::NodeKind::Element) continue;
        if (isHtmlElement(node, "html")) htmlSeen = true;
        if (isHtmlElement(node, "html") && scratch.lang.empty()) {
            scratch.lang = attributeValue(node, "lang");
        } else if (isHtmlElement(node, "title") && scratch.docTitle.empty()) {
            scratch.docTitle = collapsedText(node);
        } else if (isHtmlElement(node, "time") && timeDate.empty()) {
            timeDate = isoDate(attributeValue(node, "datetime"));
        } else if (isHtmlElement(node, "link") && !canonicalSeen &&
                   hasToken(attributeValue(node, "rel"), "canonical", true)) {
            canonicalSeen = true;
            scratch.canonical = attributeValue(node, "href");
        } else if (isHtmlElement(node, "meta")) {
            if (equalsIgnoringCase(attributeValue(node, "name"), "robots") &&
                robotsForbidIndexing(attributeValue(node, "content")) && scratch.leftOut == LeftOut::None)
                scratch.leftOut = LeftOut::NoIndex;
            if (!metaDate.empty()) continue;
            const std::string_view property = attributeValue(node, "property");
            if (property == "article:published_time" || attributeValue(node, "itemprop") == "datePublished")
                metaDate = isoDate(attributeValue(node, "content"));
        }
    }
    scratch.date = !timeDate.empty() ? timeDate : !metaDate.empty() ? metaDate : linkDate(link);
}

// A post element: an <article>, or an element of class "hentry", as
// WordPress marks each post it shows (block themes mark list items so).
bool isPostElement(const html::Node* node) {
    return isHtmlElement(node, "article") || hasToken(classValue(node), "hentry", false);
}

// The outermost post element that holds `block` (or is it); null when none.
const html::Node* postOf(const html::Node* block) {
    const html::Node* post = nullptr;
    for (const html::Node* node = block; node != nullptr; node = node->parent())
        if (node->kind == html::NodeKind::Element && isPostElement(node)) post = node;
    return post;
}

// The class value of the document's <body>, or empty.
std::string_view bodyClass(const html::Node* document) {
    for (const html::Node* top = document->firstChild(); top != nullptr; top = top->nextSibling()) {
        if (!isHtmlElement(top, "html")) continue;
        for (const html::Node* child = top->firstChild(); child != nullptr; child = child->nextSibling())
            if (isHtmlElement(child, "body")) return classValue(child);
    }
    return {};
}

// What the page's shape says of it. A listing shows the beginnings of
// several posts: content blocks in more than one post element, or a body
// that WordPress classes as a listing (also one of a single post: a tag
// with one post repeats that post). A body classed as a single post or
// page is none, whatever it shows beside the post (related posts in
// articles of their own, say). An attachment page is WordPress's page of
// one uploaded file: its title and the title of the post it belongs to.
LeftOut leftOutForShape(const html::Node* document, std::size_t postsWithBlocks) {
    const std::string_view body = bodyClass(document);
    if (hasToken(body, "attachment", false)) return LeftOut::Attachment;
    for (const std::string_view single : {"single", "page"})
        if (hasToken(body, single, false)) return LeftOut::None;
    for (const std::string_view kind : {"blog", "archive", "search", "paged"})
        if (hasToken(body, kind, false)) return postsWithBlocks > 0 ? LeftOut::Listing : LeftOut::None;
    return postsWithBlocks > 1 ? LeftOut::Listing : LeftOut::None;
}

// The heading in the first entry-header block, or empty.
std::string entryHeading(const html::Node* block) {
    for (const html::Node* node = block; node != nullptr; node = nextInside(node, block))
        if (isHeading(node)) return collapsedText(node);
    return {};
}

}  // namespace

std::string_view classValue(const html::Node* element) {
    std::string_view value;
    // Every element of the page passes here: the name is compared by its
    // size and two loads, not by a call.
    for (const html::Attribute& attribute : element->attributes()) {
        const std::string_view name = attribute.name();
        if (name.size() != 5) continue;
        std::uint32_t head = 0;
        std::memcpy(&head, name.data(), 4);
        if (name[4] == 's' && std::memcmp(&head, "clas", 4) == 0) value = attribute.value();
    }
    return value;
}

namespace {
// Horspool's table for the stem: how far the search moves on by the byte
// under the stem's last place.
constexpr std::array<std::uint8_t, 256> stemShift = [] {
    std::array<std::uint8_t, 256> shift{};
    constexpr std::size_t n = kContentClassStem.size();
    shift.fill(static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i + 1 < n; ++i)
        shift[static_cast<unsigned char>(kContentClassStem[i])] = static_cast<std::uint8_t>(n - 1 - i);
    return shift;
}();
}  // namespace

bool hasContentClass(std::string_view classes) {
    // Every allowed class begins with the stem and none is shorter than
    // kShortest: only the places that leave that much room are looked at,
    // and the stem's search passes most bytes over without a look.
    constexpr std::size_t kShortest = 10;  // "entry-info"
    constexpr std::size_t n = kContentClassStem.size();
    static_assert(std::ranges::all_of(
        allowedClasses, [](std::string_view c) { return c.size() >= kShortest && c.starts_with(kContentClassStem); }));
    const std::size_t size = classes.size();
    const char* const data = classes.data();
    // `at` is the place of the stem's last byte, kShortest - n before the end at most.
    for (std::size_t at = n - 1; at + (kShortest - n) < size;) {
        const char c = data[at];
        if (c == kContentClassStem[n - 1] && std::memcmp(data + at + 1 - n, kContentClassStem.data(), n) == 0) {
            const std::string_view from = classes.substr(at + 1 - n);
            for (const std::string_view allowed : allowedClasses)
                if (from.starts_with(allowed)) return true;
        }
        at += stemShift[static_cast<unsigned char>(c)];
    }
    return false;
}

void extractText(const html::Node* element, std::string& out) {
    for (const html::Node* node = nextInside(element, element); node != nullptr; node = nextInside(node, element)) {
        if (node->kind != html::NodeKind::Text) continue;
        out += node->data();
        out += ' ';
    }
}

namespace {

// The id of `element` when it can serve as an anchor: not empty, and short
// enough to be kept whole.
std::string_view usableId(const html::Node* element) {
    const std::string_view id = attributeValue(element, "id");
    return id.size() <= kHeadingAnchorBytes ? id : std::string_view();
}

bool isInside(const html::Node* inner, const html::Node* outer) {
    for (; inner != nullptr; inner = inner->parent())
        if (inner == outer) return true;
    return false;
}

// The heading's anchor: its id, else the id of the nearest element around
// it that it heads (no earlier heading of the block inside it), as
// documentation generators put it on a <section>: the id of a post's
// <article> marks the post, not a heading further down in it. An id on
// <body> or <html> names the whole page, which the page's link reaches
// already. `previous` is the block's heading before this one, or null.
std::string_view headingAnchor(const html::Node* heading, const html::Node* previous) {
    for (const html::Node* outer = heading; outer != nullptr; outer = outer->parent()) {
        if (outer->kind != html::NodeKind::Element) continue;
        if (isHtmlElement(outer, "body") || isHtmlElement(outer, "html")) break;
        if (previous != nullptr && isInside(previous, outer)) break;
        if (const std::string_view id = usableId(outer); !id.empty()) return id;
    }
    return {};
}

// The longest prefix of `s` of at most `bytes` bytes that ends at a
// character boundary.
std::string_view cutAtCharacter(std::string_view s, std::size_t bytes) {
    if (s.size() <= bytes) return s;
    while (bytes > 0 && (static_cast<unsigned char>(s[bytes]) & 0xC0) == 0x80) --bytes;
    return s.substr(0, bytes);
}

}  // namespace

void blockHeadings(const html::Node* block, std::string_view blockText, std::vector<BlockHeading>& out) {
    out.clear();
    // `at` follows extractText: each text node's data and one space.
    std::size_t at = 0;
    const html::Node* previous = nullptr;
    for (const html::Node* node = nextInside(block, block); node != nullptr;) {
        if (node->kind == html::NodeKind::Text) {
            at += node->data().size() + 1;
            node = nextInside(node, block);
            continue;
        }
        if (!isHeading(node)) {
            node = nextInside(node, block);
            continue;
        }
        // A heading inside a heading is part of the outer one's text.
        const std::size_t start = at;
        std::size_t end = at;
        const html::Node* const heading = node;
        for (const html::Node* part = nextInside(heading, heading); part != nullptr; part = nextInside(part, heading)) {
            if (part->kind != html::NodeKind::Text) continue;
            at += part->data().size() + 1;
            end = at - 1;
        }
        // The text of the heading: what lies between the first text node's
        // start and the last one's end, within the block text handed in.
        if (end > start && end <= blockText.size() && out.size() < kPageHeadings) {
            const std::string_view raw = blockText.substr(start, end - start);
            const std::string_view text = text::trimWhiteSpace(raw);
            if (!text.empty())
                out.push_back(BlockHeading{static_cast<std::uint32_t>(start + (text.data() - raw.data())),
                                           cutAtCharacter(text, kHeadingTextBytes), headingAnchor(heading, previous)});
        }
        previous = heading;
        node = nextOutside(heading, block);
    }
}

void processHTMLFile(const std::string& datName, const std::string& prefix, const std::string& searchDir,
                     std::uint64_t ordinal, const IndexTarget& target, WorkerScratch& scratch) {
    // The page contributes nothing until indexPageWords puts its words in,
    // whole, and its bundle record with them, so running out of memory at
    // any stage passes it over as a whole; such a page is named, never lost
    // silently.
    try {
        if (!readPageFile(*scratch.entry, datName, scratch.folders, scratch.fileBuffer, &scratch.memory)) {
            if (scratch.memory.refused) passOverPage(datName, scratch);
            return;
        }
        scratch.arena.reset();
        html::ParseResult parsed = parsePage(scratch.fileBuffer.view(), scratch.arena);
        if (parsed.status == html::ParseStatus::TooLarge) {
            passOverPage(datName, scratch);
            return;
        }
        if (parsed.status != html::ParseStatus::Ok || parsed.document == nullptr) return;

        scratch.page.bind(webPath(datName, prefix, searchDir), ordinal);
        // What the search bundle keeps of the page, only when one is asked for.
        PageCollector* collector = scratch.collector;
        scratch.page.counts = collector != nullptr ? scratch.pageCounts : nullptr;
        if (collector != nullptr) {
            collector->beginPage(scratch.page.link, ordinal);
            scratch.heading.clear();
        }
        bool headerSeen = false;
        // The post elements that hold content blocks, each once: few, and
        // the blocks of one post follow each other.
        std::vector<const html::Node*>& posts = scratch.posts;
        posts.clear();
        forEachContentBlock(parsed, [&](const html::Node* block) {
            scratch.blockText.clear();
            extractText(block, scratch.blockText);
            addBlockWords(scratch.blockText, target.stopList, scratch.page);
            if (collector == nullptr) return;
            if (const html::Node* post = postOf(block);
                post != nullptr && std::find(posts.begin(), posts.end(), post) == posts.end())
                posts.push_back(post);
            if (!headerSeen && classValue(block).find("entry-header") != std::string_view::npos) {
                headerSeen = true;
                scratch.heading = entryHeading(block);
            }
            blockHeadings(block, scratch.blockText, scratch.headings);
            collector->addBlock(scratch.blockText, scratch.headings);
        });
        if (collector == nullptr) {
            indexPageWords(scratch.page, target.index);
            return;
        }
        describePage(parsed.document, scratch.page.link, scratch);
        if (scratch.leftOut == LeftOut::None && isQueryCopy(datName)) scratch.leftOut = LeftOut::QueryCopy;
        if (scratch.leftOut == LeftOut::None) scratch.leftOut = leftOutForShape(parsed.document, posts.size());
        // The collector ends the page under the index's lock, so that a
        // page whose record cannot be stored is taken out of the index again.
        indexPageWords(scratch.page, target.index, [&] {
            collector->endPage(PageFacts{scratch.heading, scratch.docTitle, scratch.date, scratch.lang,
                                         scratch.canonical, scratch.leftOut});
        });
    } catch (const std::bad_alloc&) { passOverPage(datName, scratch); } catch (const std::length_error&) {
        passOverPage(datName, scratch);
    }
}

void passOverPage(std::string_view datName, WorkerScratch& scratch) {
    // The page's buffers go first: they may hold what the line needs.
    scratch.arena.reset();
    scratch.fileBuffer = io::ReadBuffer();
    scratch.blockText = std::string();
    scratch.page.bind({}, 0);
    console::printLine({"Hinweis:", console::printable(datName), "nicht indexiert: Seite zu groß für den Speicher"});
}

}  // namespace sitedex
