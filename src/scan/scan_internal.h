#pragma once
// What page scanning keeps to itself (src/scan and its tests): page paths
// and the page filter, the descriptor gate, the folders of the walk, page
// reading and content extraction.
#include <dirent.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "html/html.h"
#include "index/collector.h"
#include "index/index.h"
#include "io/io.h"
#include "scan/scan.h"

namespace sitedex {

// Each begins with "entry-", which isContentBlock searches for first.
inline constexpr std::array<std::string_view, 3> allowedClasses = {"entry-header", "entry-info", "entry-content"};
// A page whose class values never hold it has no content block.
inline constexpr std::string_view kContentClassStem = "entry-";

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

// The gate of the walk's descriptors (io.h).
using io::DescriptorGate;
using io::isDescriptorShortage;

// A descriptor that came through the gate: closed first, then the gate
// hears of it. A folder's descriptor can also carry the stream that lists
// the folder.
class GatedFd {
public:
    GatedFd() = default;
    GatedFd(int fd, DescriptorGate* gate) : fd_(fd), gate_(fd >= 0 ? gate : nullptr) {}
    GatedFd(GatedFd&& other) noexcept;
    GatedFd& operator=(GatedFd&& other) noexcept;
    GatedFd(const GatedFd&) = delete;
    GatedFd& operator=(const GatedFd&) = delete;
    ~GatedFd() { reset(); }

    int get() const { return fd_; }
    // A stream over the folder's entries, made on the first call; null when
    // it cannot be made. It owns the descriptor from then on.
    DIR* stream();
    void reset();

private:
    int fd_ = -1;
    DIR* stream_ = nullptr;
    DescriptorGate* gate_ = nullptr;
};

// An entry's own type as the listing shows it (a link is not followed).
enum class EntryKind : std::uint8_t { Directory, Regular, Link, Other };

// A folder as the walk entered it. Pages refer to theirs, so that a worker
// can open it again, name by name from an ancestor it holds.
struct Folder {
    std::shared_ptr<const Folder> parent;  // null for the root
    std::string name;                      // its name in the parent
    std::size_t depth = 0;                 // 0 for the root
};

// Folders further below the root are passed over like unreadable ones.
// This bounds a page path at about a megabyte and the depth of the nested
// calls that free a chain of folders; a path of PATH_MAX bytes reaches no
// deeper than 2,048 levels.
inline constexpr std::size_t kMaxFolderDepth = 4096;

// The walk's root, opened once by its path (it may be a link to a
// directory) and known by its identity from then on.
struct SourceRoot {
    std::string path;
    std::shared_ptr<const Folder> folder;
    dev_t dev = 0;
    ino_t ino = 0;
    // The real path of the root with a final "/", as the kernel names the
    // open directory; empty when it cannot tell, and then no page that is a
    // link is followed.
    std::string realPath;
    DescriptorGate* gate = nullptr;
    // The rights every thread that reads the tree reads it with.
    io::TreeRights rights;
};

// Opens the root by its path and fills in `root`; 0 or the errno.
int openSourceRoot(const std::string& path, DescriptorGate& gate, SourceRoot& root, GatedFd& fd);

// The descriptors of the folders one thread last worked in: a folder and
// its ancestors, the deepest kMaxLevels of them, so that the next folder
// nearby is one open away. Each level is opened relative to the one above
// it with O_NOFOLLOW, so a folder swapped for a link is not entered; the
// root is opened by its path and must still be the same directory.
//
// Bound: a thread holds at most kMaxLevels descriptors here and two more
// for a page (the O_PATH one that names it and, while that is open, the
// page opened for reading), so the run holds at most
// (threads + 1) * (kMaxLevels + 2). When the limit allows fewer, the gate's
// shortage rule applies: a chain gives back every level but the one an
// open needs and waits; when no descriptor can come free, it gives that one
// back too and the caller opens by path, one descriptor at a time (see
// readPageFile).
class FolderChain {
public:
    static constexpr std::size_t kMaxLevels = 8;

    explicit FolderChain(const SourceRoot& root) : root_(root) {}

    // Makes `folder` the last level, opening what is missing from the
    // deepest ancestor held (from the root when none is); 0 or the errno.
    int reach(const std::shared_ptr<const Folder>& folder);
    // Opens `name` in the last level through the gate; 0 or the errno. On a
    // shortage that waiting cannot end, the chain is given up (empty).
    int openInLast(const char* name, int flags, GatedFd& out);
    // Adds a folder opened by the caller: a child of the last level, or
    // the first level of an empty chain.
    void push(std::shared_ptr<const Folder> folder, GatedFd fd);
    GatedFd& last() { return levels_.back().fd; }
    std::size_t held() const { return levels_.size(); }
    void clear() { levels_.clear(); }
    const SourceRoot& root() const { return root_; }

private:
    int openRoot();

    struct Level {
        std::shared_ptr<const Folder> folder;
        GatedFd fd;
    };
    const SourceRoot& root_;
    std::vector<Level> levels_;                           // consecutive depths
    std::vector<std::shared_ptr<const Folder>> missing_;  // reach's, kept for its capacity
};

// Opens a folder or file by its path (relative to the working folder)
// through the gate, holding no other descriptor; 0 or the errno.
int openByPath(DescriptorGate& gate, const char* path, int flags, GatedFd& out);

// Whether an open file is the one the walk listed with inode `ino`: on the
// root's file system, with that inode.
bool isListedFile(int fd, const SourceRoot& root, ino_t ino);

// An entry of the walk: its page path and name, its kind and inode from the
// listing, and the folder that holds it (null for the root).
struct WalkEntry {
    const std::string& path;
    std::string_view name;
    EntryKind kind;
    ino_t ino;
    const std::shared_ptr<const Folder>& folder;
    // The walk's descriptors, which a visitor that waits gives back
    // (clear) where another thread may wait for one.
    FolderChain& folders;
};
using WalkVisitor = std::function<void(const WalkEntry&)>;

// Set only by tests: called between a folder's listing in its parent and
// its opening, with its page path.
struct WalkHooks {
    std::function<void(const std::string& path)> beforeEnteringFolder;
};

// Visits the tree below the root depth-first in pre-order, the entries of
// each folder sorted by name bytes, without following symbolic links. The
// root is visited under its own path, every entry below it under the
// cleaned join of its parent's path and its name. Folders that cannot be
// entered or read are passed over.
void walkTree(const SourceRoot& root, GatedFd rootFd, const WalkVisitor& visit, const WalkHooks* hooks = nullptr);

// A page as the walk listed it.
struct PageEntry {
    std::shared_ptr<const Folder> folder;
    std::string name;
    EntryKind kind = EntryKind::Other;
    ino_t ino = 0;
};

// The memory that the pages being read, parsed and indexed may take
// together, under a memory limit (a cgroup's memory.max or RLIMIT_AS). A
// page's cost is a bound on what its stages take, in proportion to its
// size: a page whose cost could never fit is passed over, named; one that
// fits only once other pages are done waits for them. So the workers
// together stay within the budget, and one page never takes the run's
// memory. Without a limit (0) every page fits at once.
class PageBudget {
public:
    // Bytes a page of n bytes may take at most: its bytes, the parser's
    // arena (up to 24 times them, where the page is dense markup and so
    // holds few words), the block text, the lower-cased text (3 times) and
    // the words with their table (up to 20 times, where the page is text
    // and so fills little of the arena), and a fixed part for the small
    // buffers. That bounds the memory a page touches, which a cgroup's
    // limit counts; the arena's reserved address space may take more, and
    // under RLIMIT_AS a page that passes the limit fails its allocation
    // and is passed over like any other.
    static constexpr std::uint64_t kPerByte = 32;
    static constexpr std::uint64_t kFixed = std::uint64_t{2} << 20;
    static std::uint64_t cost(std::size_t pageBytes) { return kFixed + kPerByte * std::uint64_t{pageBytes}; }

    explicit PageBudget(std::uint64_t bytes) : total_(bytes) {}
    bool limited() const { return total_ != 0; }
    // The largest page that can fit at all.
    std::size_t largestPage() const;
    // Waits until a page of `pageBytes` fits beside those in hand and takes
    // its cost; false at once when it can never fit.
    bool take(std::size_t pageBytes, std::uint64_t& taken);
    void give(std::uint64_t taken);

private:
    std::mutex m_;
    std::condition_variable freed_;
    const std::uint64_t total_;
    std::uint64_t used_ = 0;
};

// ---- what the run sizes itself to ----------------------------------------

// SITEDEX_WORKERS and the default stay within this.
inline constexpr unsigned kMaxWorkers = 256;
// The memory a worker takes beside its pages (its stack, its malloc arena,
// its buffers): a memory limit allows one worker for each.
inline constexpr std::uint64_t kMemoryPerWorker = std::uint64_t{32} << 20;

struct RunLimits {
    unsigned workers = 1;              // the default number of workers
    std::uint64_t memory = 0;          // what the run may still take; 0: no limit known
    bool addressSpaceLimited = false;  // RLIMIT_AS is one of the limits
};
// Reads the limits: the CPUs of the affinity mask, the cgroup's cpu.max and
// memory.max (cgroup v2, the process's own and those above it; where the
// machine has cgroup v1, its memory controller's memory.limit_in_bytes),
// and RLIMIT_AS.
RunLimits readRunLimits();

// The pure parts, for the tests: the cgroup path of /proc/self/cgroup's text
// (cgroup v2's, or with `controller` cgroup v1's line for it; empty when
// there is none); memory.max in bytes (0 for "max"); cpu.max as
// whole CPUs, rounded up (0 for "max"); the default workers: one per CPU
// the process may run on, no more than the quota allows nor one per
// kMemoryPerWorker of the memory, and at least one.
std::string cgroupPath(std::string_view procSelfCgroup, std::string_view controller = {});
std::uint64_t memoryMax(std::string_view text);
unsigned cpuQuota(std::string_view text);
unsigned defaultWorkers(unsigned cpus, unsigned quota, std::uint64_t memory);

// A worker's share of the budget for the page at hand, given back when the
// page is done (or the next page is read).
struct PageMemory {
    PageBudget* budget = nullptr;
    std::uint64_t taken = 0;
    bool refused = false;  // the last page read could never fit
    void giveBack() {
        if (taken != 0) budget->give(std::exchange(taken, 0));
    }
    PageMemory() = default;
    PageMemory(const PageMemory&) = delete;
    PageMemory& operator=(const PageMemory&) = delete;
    ~PageMemory() { giveBack(); }
};

// Reads a page whole into `buffer` (its view), opened in its folder with
// the calling thread's rights. Only a regular file is read: the name is
// opened with O_PATH, which opens nothing, the type (and for a link the real
// path) checked on that descriptor, and then that very file is opened for
// reading (io::reopenForReading), so no pipe, device or file outside the
// tree is ever opened. A page listed as a regular file is taken with
// O_NOFOLLOW; any other (a link) is read only when the file it leads to lies
// inside the tree. Throws std::bad_alloc when the file cannot be held in
// memory. `path` is the page path, opened only when descriptors are short
// (or /proc is missing); the file opened then must be the one listed.
// With `memory`, the page's share of its budget is taken before the read
// (and kept), and a page too large for it, or grown past its size since,
// is not read: false, with memory->refused set.
bool readPageFile(const PageEntry& page, const std::string& path, FolderChain& folders, io::ReadBuffer& buffer,
                  PageMemory* memory = nullptr);

// Everything a page worker keeps between pages.
struct WorkerScratch {
    explicit WorkerScratch(const SourceRoot& root) : folders(root) {}

    html::Arena arena;
    io::ReadBuffer fileBuffer;
    std::string blockText;
    PageState page;
    // The collector beside the index (the search bundle's page store),
    // when one is asked for, and what it is told of each page's markup.
    PageCollector* collector = nullptr;
    PageCounts* pageCounts = nullptr;  // the collector's, asked for once
    std::string heading, docTitle, date, lang, canonical;
    std::vector<BlockHeading> headings;  // of the block at hand
    LeftOut leftOut = LeftOut::None;
    FolderChain folders;                   // of the pages this worker last read
    const PageEntry* entry = nullptr;      // the page at hand, as the walk listed it
    PageMemory memory;                     // the page's share of the run's page budget
    std::vector<const html::Node*> posts;  // the page's post elements that hold content blocks
};

// Where the text of the pages goes: the run's stop list and word index.
struct IndexTarget {
    const StopList& stopList;
    WordIndex& index;
    PageSink* pages = nullptr;  // the search bundle's page store, when one is asked for
};

// Reads and parses one page and indexes the text of its content blocks
// under the page's link; `ordinal` is the page's place in the walk. A page
// is indexed whole or not at all: one passed over because memory ran out at
// any stage or its tree would pass the parser's bound is named on one
// `Hinweis:` line (passOverPage).
void processHTMLFile(const std::string& datName, const std::string& prefix, const std::string& searchDir,
                     std::uint64_t ordinal, const IndexTarget& target, WorkerScratch& scratch);

// Frees what the worker holds of the page at hand and names the page on its
// `Hinweis:` line. Never throws for want of memory.
void passOverPage(std::string_view datName, WorkerScratch& scratch);

// The class value of an element: the value of its last "class" attribute.
std::string_view classValue(const html::Node* element);
// Whether a class value names a content block (holds an allowed class).
bool hasContentClass(std::string_view classes);
// Every node of a page passes here: the tests that rule out most nodes
// (text, elements without attributes) are inline.
inline bool isContentBlock(const html::Node* node) {
    return node->kind == html::NodeKind::Element && !node->attributes().empty() && hasContentClass(classValue(node));
}

// Parses a page, noting whether any class value may name a content block.
inline html::ParseResult parsePage(std::string_view input, html::Arena& arena) {
    return html::parseDocument(input, arena, html::ParseOptions{.classNeedle = kContentClassStem});
}

// Calls `found` for each content block of the tree, in document order,
// without looking inside a block once it is found. A template, so that the
// walk over every node of the page calls nothing but the class test.
template <class Found>
void forEachContentBlock(const html::Node* root, Found&& found) {
    const html::Node* node = root;
    while (node != nullptr) {
        const html::Node* next = nullptr;
        if (isContentBlock(node))
            found(node);
        else
            next = node->firstChild();
        // Then the pre-order successor within root's subtree.
        for (const html::Node* up = node; next == nullptr && up != root; up = up->parent()) next = up->nextSibling();
        node = next;
    }
}

// The same for a page parsed by parsePage: a page none of whose class
// values holds the stem is not walked.
template <class Found>
void forEachContentBlock(const html::ParseResult& parsed, Found&& found) {
    if (parsed.classNeedleSeen) forEachContentBlock(parsed.document, found);
}

// The block text of a content block: each text node's data plus one space.
void extractText(const html::Node* element, std::string& out);

// The headings (h1-h6) of a content block whose text extractText made
// `blockText`, in document order, into `out`: at most kPageHeadings, each
// text cut to kHeadingTextBytes. Views into `blockText` and the tree.
void blockHeadings(const html::Node* block, std::string_view blockText, std::vector<BlockHeading>& out);

// The page filter and, for pages that pass it, processHTMLFile.
void handlePage(const std::string& dateiPfad, const std::string& prefix, const std::string& searchDir,
                std::uint64_t ordinal, const IndexTarget& target, WorkerScratch& scratch);

}  // namespace sitedex
