#pragma once
// Page scanning: the source walk, the page filter, the page workers and
// the content extraction.
#include <functional>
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

// The page test on an entry's own name: lower-cased, it ends in ".html".
bool isPageName(std::string_view name);

enum class PageVerdict {
    DateArchive,       // "ausgefiltert"
    AuthorOrCategory,  // "verarbeitet"
    Index,
};
PageVerdict classifyPage(std::string_view dateiPfad);

// Visits the tree below `root` depth-first in pre-order, the entries of
// each directory sorted by name bytes, without following symbolic links
// (except the root itself). The root is visited under its own path, every
// entry below it under the cleaned join of its parent's path and its name.
// Entries and directories that cannot be read are passed over.
using WalkVisitor = std::function<void(const std::string& path, std::string_view name, bool isDirectory)>;
void walkSourceTree(const std::string& root, const WalkVisitor& visit);

// Everything a page worker keeps between pages.
struct WorkerScratch {
    html::Arena arena;
    std::string fileBuffer;
    std::string blockText;
    PageState page;
};

// Reads a regular file whole into `buffer`. Special files (pipes, sockets,
// devices) and directories are refused without blocking.
bool readPageFile(const std::string& path, std::string& buffer);

// Reads and parses one page and indexes the text of its content blocks.
void processHTMLFile(const std::string& datName, const std::string& prefix, const std::string& searchDir,
                     WorkerScratch& scratch);

// The class value of an element: the value of its last "class" attribute.
std::string_view classValue(const html::Node* element);
bool isContentBlock(const html::Node* node);

// Calls `found` for each content block of the tree, in document order,
// without looking inside a block once it is found.
void forEachContentBlock(const html::Node* root, const std::function<void(const html::Node*)>& found);

// The block text of a content block: each text node's data plus one space.
void extractText(const html::Node* element, std::string& out);

// The page filter and, for pages that pass it, processHTMLFile.
void handlePage(const std::string& dateiPfad, const std::string& prefix, const std::string& searchDir,
                WorkerScratch& scratch);

// Walks searchDir, runs every page through the page filter and
// processHTMLFile on a fixed pool of worker threads, and returns when every
// page is done.
void indexSite(const std::string& searchDir, const std::string& prefix);

}  // namespace sitedex
