#pragma once
// What the page workers hand, page by page, to a collector beside the word
// index: the search bundle's page store, which lives in a library above the
// scan and is reached through these interfaces only.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "index/index.h"
#include "index/page_selection.h"

namespace sitedex {

// What the scan reads off a page's markup besides its content blocks;
// views valid until the call they are passed to returns.
struct PageFacts {
    std::string_view heading;    // the first entry-header block's heading, white space collapsed
    std::string_view docTitle;   // the document's <title>, white space collapsed
    std::string_view date;       // "YYYY-MM-DD" or "YYYY-MM" from the markup or the link; empty when none
    std::string_view lang;       // <html lang>, as written
    std::string_view canonical;  // the href of the first <link rel="canonical">, as written
    // What the markup and the name decide; a canonical is weighed when the
    // bundle is written. A page left out still stands for its link.
    LeftOut leftOut = LeftOut::None;
};

// A heading (h1-h6) inside a content block, as the block's text holds it;
// views valid until the call they are passed to returns.
struct BlockHeading {
    std::uint32_t offset = 0;  // where `text` starts in the block's text
    // The block text of the heading, white space at its ends left out
    // (inside it, text nodes are joined by one space as in the block text);
    // never empty.
    std::string_view text;
    // The heading's id, else the id of the nearest element around it below
    // <body> that holds no earlier heading of the block; empty when none.
    // Never longer than kHeadingAnchorBytes.
    std::string_view anchor;
};

// Bounds on what a page's headings cost the page store, whatever the page
// holds: the headings past them are not kept. A documentation page of a
// few hundred methods, each under a heading of its own, stays within them.
inline constexpr std::size_t kPageHeadings = 1024;
// The bytes of a page's headings' texts and anchors together.
inline constexpr std::size_t kPageHeadingBytes = std::size_t{64} << 10;
// A heading's text is cut at a character boundary to this many bytes.
inline constexpr std::size_t kHeadingTextBytes = 256;
// An id longer than this is passed over as no anchor: a cut one would
// name no element.
inline constexpr std::size_t kHeadingAnchorBytes = 256;

// One page worker's collector, reused from page to page and called by that
// worker alone: beginPage, then addBlock for each content block after
// addBlockWords has taken it, then endPage, under the index's lock from
// indexPageWords, once the page's words are recorded. A bad_alloc thrown
// by any of them passes the page over as running out of memory while
// indexing it does; one thrown by endPage takes the page out of the index
// again, so that a page is in both or in neither.
class PageCollector {
public:
    virtual ~PageCollector() = default;
    // Where indexPageWords leaves the page's word counts for this
    // collector (PageState::counts); null when it wants none. Asked once.
    virtual PageCounts* pageCounts() = 0;
    virtual void beginPage(std::string_view link, std::uint64_t ordinal) = 0;
    // `headings`: the block's headings in document order, at most
    // kPageHeadings, their texts cut to kHeadingTextBytes.
    virtual void addBlock(std::string_view text, std::span<const BlockHeading> headings) = 0;
    virtual void endPage(const PageFacts& facts) = 0;
};

// Gives each page worker its collector; called on the thread that starts
// the workers, before they start.
class PageSink {
public:
    virtual ~PageSink() = default;
    virtual std::unique_ptr<PageCollector> newCollector() = 0;
};

}  // namespace sitedex
