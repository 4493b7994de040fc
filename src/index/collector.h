#pragma once
// What the page workers hand, page by page, to a collector beside the word
// index: the search bundle's page store, which lives in a library above the
// scan and is reached through these interfaces only.
#include <cstdint>
#include <memory>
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
    virtual void addBlock(std::string_view text) = 0;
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
