#pragma once
// Page scanning: the source walk, the page filter, the page workers and
// the content extraction.
#include <string>
#include <string_view>
#include <vector>

#include "html/html.h"
#include "index/index.h"

namespace sitedex {

inline const std::vector<std::string> allowedClasses = {"entry-header", "entry-info", "entry-content"};

// Textual path cleaning (runs of "/", ".", ".." and a trailing "/").
std::string cleanPath(std::string_view path);

// The date-archive pattern /\d{4}/(\d{2}/)?index\.html$ searched anywhere.
bool matchesDateArchive(std::string_view path);

// Everything a page worker keeps between pages.
struct WorkerScratch {
    html::Arena arena;
    std::string fileBuffer;
    std::string blockText;
    PageState page;
};

// Reads and parses one page and indexes the text of its content blocks.
void processHTMLFile(const std::string& datName, const std::string& prefix, const std::string& searchDir,
                     WorkerScratch& scratch);

// The block text of a content block: each text node's data plus one space.
void extractText(const html::Node* element, std::string& out);

// Walks searchDir, runs every page through the page filter and
// processHTMLFile on a fixed pool of worker threads, and returns when every
// page is done.
void indexSite(const std::string& searchDir, const std::string& prefix);

}  // namespace sitedex
