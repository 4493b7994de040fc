#pragma once
// Page scanning: the source walk, the page filter, the page workers and
// the content extraction.
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "html/html.h"
#include "index/index.h"

namespace sitedex {

inline constexpr std::array<std::string_view, 3> allowedClasses = {"entry-header", "entry-info", "entry-content"};

// A page's link: prefix + page path with every occurrence of searchDir
// removed, then every "/index.html" removed. Worked out once per page.
std::string webPath(std::string_view dateiPfad, std::string_view prefix, std::string_view searchDir);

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

// The descriptors the run holds for pages and directory listings. Running
// out of descriptors (EMFILE, ENFILE) is a shortage to wait out, not a
// reason to lose a page: an open that fails so waits until one of the run's
// own descriptors is given back and tries again. Only when the run holds
// none (beyond whatever it did not open through the gate) would waiting
// never end; then the open fails.
class DescriptorGate {
public:
    // Calls open() until it returns a descriptor or fails for another
    // reason than the shortage; -1 with errno set on failure. A descriptor
    // returned must be given back with release() once it is closed.
    template <class Open>
    int acquire(const Open& open) {
        for (;;) {
            // Counted as held from before the open: a thread that fails
            // meanwhile must see that a descriptor may come free.
            const std::uint64_t seen = reserve();
            const int fd = open();
            if (fd >= 0) return fd;
            const int err = errno;
            if (err != EMFILE && err != ENFILE) {
                cancel();
                errno = err;
                return -1;
            }
            if (!waitForRelease(seen)) {
                errno = err;
                return -1;
            }
        }
    }
    void release();

    // Gives one descriptor back to its gate when it goes out of scope.
    // Declared before the owner of the descriptor, so that the descriptor
    // is closed before the gate hears of it.
    class Hold {
    public:
        // `gate` may be null, and `held` false for an open that failed:
        // then there is nothing to give back.
        Hold(DescriptorGate* gate, bool held) : gate_(held ? gate : nullptr) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() {
            if (gate_ != nullptr) gate_->release();
        }

    private:
        DescriptorGate* gate_;
    };

private:
    // Counts a descriptor as held; returns the number of releases so far.
    std::uint64_t reserve();
    // Takes back a reservation whose open failed.
    void cancel();
    // Takes back a reservation whose open failed, then waits until a
    // descriptor is released after `seen`. False when the run holds none
    // that could come free.
    bool waitForRelease(std::uint64_t seen);

    std::mutex m_;
    std::condition_variable released_;
    std::size_t held_ = 0;
    std::uint64_t releases_ = 0;
};

// Visits the tree below `root` depth-first in pre-order, the entries of
// each directory sorted by name bytes, without following symbolic links
// (except the root itself). The root is visited under its own path, every
// entry below it under the cleaned join of its parent's path and its name.
// Entries and directories that cannot be read are passed over. Directory
// descriptors come through `gate` when one is given.
using WalkVisitor = std::function<void(const std::string& path, std::string_view name, bool isDirectory)>;
void walkSourceTree(const std::string& root, const WalkVisitor& visit, DescriptorGate* gate = nullptr);

// Everything a page worker keeps between pages.
struct WorkerScratch {
    html::Arena arena;
    std::string fileBuffer;
    std::string blockText;
    PageState page;
    DescriptorGate* gate = nullptr;  // the run's; null: open without waiting
    bool pageKnownRegular = false;   // the walk saw the page as a regular file
};

// Reads a regular file whole into `buffer`. Anything else (a pipe, socket,
// device or directory, also behind a symbolic link) is refused without
// being opened: its type is checked first, unless the caller already knows
// it for a regular file (the walk's listing tells), and again on the open
// file for the race with a rename. False also when the file cannot be held
// in memory.
bool readPageFile(const std::string& path, std::string& buffer, DescriptorGate* gate = nullptr,
                  bool knownRegular = false);

class PageStore;

// Where the text of the pages goes: the run's stop list and word index,
// and the page records of the search bundle when one is asked for.
struct IndexTarget {
    const StopList& stopList;
    WordIndex& index;
    PageStore* pages = nullptr;
};

// Reads and parses one page and indexes the text of its content blocks
// under the page's link; `ordinal` is the page's place in the walk.
void processHTMLFile(const std::string& datName, const std::string& prefix, const std::string& searchDir,
                     std::uint64_t ordinal, const IndexTarget& target, WorkerScratch& scratch);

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
                std::uint64_t ordinal, const IndexTarget& target, WorkerScratch& scratch);

// Walks searchDir, runs every page through the page filter and
// processHTMLFile on a fixed pool of worker threads, and returns when every
// page is done, each word's links in walk order (settleLinkOrder).
// `pages`, when given, receives a record of every page with content blocks.
void indexSite(const std::string& searchDir, const std::string& prefix, const StopList& stopList, WordIndex& index,
               PageStore* pages = nullptr);

}  // namespace sitedex
