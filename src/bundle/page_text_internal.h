#pragma once
// How a page reads in the bundle: its title and the words of it that the
// shards mark.
#include <string>
#include <string_view>
#include <vector>

#include "bundle/store_internal.h"
#include "index/index.h"

namespace sitedex {

// What a reader sees when the page names no title: the last path segment,
// hyphens as spaces; the start page for an empty one.
std::string titleFromLink(std::string_view link);

// The site name that every titled page carries at the end of its <title>
// (" – Mein Blog"), separator included; empty when the pages share none. A
// page titled with the bare site name shares it too. Shown the pages'
// titles in page order, one at a time.
class SiteSuffix {
public:
    void see(std::string_view title);
    std::string result() const { return dead_ ? std::string() : suffix_; }

private:
    std::string suffix_;
    bool dead_ = false;
};

// The page's title: the entry header's heading, else the document's
// <title> less the site's suffix, else titleFromLink. `meta` null: the
// page left no record.
std::string pageTitle(const PageMeta* meta, std::string_view link, std::string_view siteSuffix);

// The ids of the index's words that the title holds (the index's own
// tokenizing of the title, so that a title word is the word of the
// blocks), into `out`.
void titleWordIds(std::string_view title, const StopList& stopList, const WordIndex& index, PageState& scratch,
                  std::vector<WordId>& out);

}  // namespace sitedex
