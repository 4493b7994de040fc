#pragma once
// Page scanning: the source walk, the page filter, the page workers and
// the content extraction. What only this folder and its tests use is in
// scan/scan_internal.h.
#include <string>

#include "index/index.h"

namespace sitedex {

// Walks searchDir, runs every page through the page filter and
// processHTMLFile on a fixed pool of worker threads, and returns when every
// page is done, each word's links in walk order (settleLinkOrder).
// `pages`, when given, collects every page with content blocks beside the
// index (each worker takes a collector of its own).
// Anything but Whole leaves the index short of pages: OutOfMemory when
// memory ran out for the walk itself, NotRead when the rights of the tree's
// owner could not be taken (then no page was read, and the line that says
// so is printed).
enum class WalkResult { Whole, OutOfMemory, NotRead };
class PageSink;
WalkResult indexSite(const std::string& searchDir, const std::string& prefix, const StopList& stopList,
                     WordIndex& index, PageSink* pages = nullptr);

}  // namespace sitedex
