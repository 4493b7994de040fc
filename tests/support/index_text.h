#pragma once
// Indexes a block of text for a page of its own with this link, as a page
// worker would with a fresh page state: for tests that build an index
// without the walk.
#include <string_view>

#include "index/index.h"

namespace testsupport {

inline void indexText(std::string_view text, std::string_view link, const sitedex::StopList& stopList,
                      sitedex::WordIndex& index) {
    sitedex::PageState page;
    page.bind(link, 0);
    sitedex::tokenizeAndIndex(text, page, stopList, index);
}

}  // namespace testsupport
