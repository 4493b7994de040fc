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
// `pages`, when given, receives a record of every page with content blocks.
// False when memory ran out for the walk itself: the index then misses
// part of the tree.
class PageStore;
bool indexSite(const std::string& searchDir, const std::string& prefix, const StopList& stopList, WordIndex& index,
               PageStore* pages = nullptr);

}  // namespace sitedex
