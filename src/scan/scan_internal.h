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
#include <vector>

#include "html/html.h"
#include "index/index.h"
#include "index/pages.h"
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

inline bool isDescriptorShortage(int err) { return err == EMFILE || err == ENFILE; }

// The descriptors the run holds for pages and folders. Running out of
// descriptors (EMFILE, ENFILE) is a shortage to wait out, not a reason to
// lose a page: an open that fails so waits until one of the run's own
// descriptors is given back and tries again. Waiting is pointless once every
// descriptor the run holds belongs to a caller that waits itself: then the
// callers that hold some are told so first, to give theirs back, and a
// caller that holds none is told so only when the run holds none at all.
class DescriptorGate {
public:
    // Calls open() until it returns a descriptor or fails for another
    // reason than the shortage; -1 with errno set on failure. `own`: how
    // many descriptors of this gate the caller keeps while it waits. A
    // descriptor returned must be given back with release() once closed.
    template <class Open>
    int acquire(const Open& open, std::size_t own = 0) {
        for (;;) {
            // Counted as held from before the open: a thread that fails
            // meanwhile must see that a descriptor may come free.
            const std::uint64_t seen = reserve();
            const int fd = open();
            if (fd >= 0) return fd;
            const int err = errno;
            if (!isDescriptorShortage(err)) {
                cancel();
                errno = err;
                return -1;
            }
            noteShortage();
            if (!waitForRelease(seen, own)) {
                errno = err;
                return -1;
            }
        }
    }
    // One open without waiting, for a descriptor the caller can do
    // without: -1 with errno set when it fails, for a shortage too.
    template <class Open>
    int tryAcquire(const Open& open) {
        reserve();
        const int fd = open();
        if (fd >= 0) return fd;
        const int err = errno;
        cancel();
        errno = err;
        return -1;
    }
    void release();

    // `f` is called once, by the first caller that meets a shortage, before
    // it waits: the moment to ask threads that hold descriptors while they
    // wait for something else to give them back. Set before the first
    // acquire.
    void onFirstShortage(std::function<void()> f) { onFirstShortage_ = std::move(f); }
    // Whether an open has failed for want of descriptors.
    bool shortageSeen() const { return shortageSeen_.load(); }

private:
    void noteShortage();
    // Counts a descriptor as held; returns the number of releases so far.
    std::uint64_t reserve();
    // Takes back a reservation whose open failed.
    void cancel();
    // Takes back a reservation whose open failed, then waits until a
    // descriptor is released after `seen`. False when none can come free.
    bool waitForRelease(std::uint64_t seen, std::size_t own);

    std::mutex m_;
    std::condition_variable released_;
    std::size_t held_ = 0;
    std::size_t heldByWaiters_ = 0;  // the `own` of the callers waiting now
    std::uint64_t releases_ = 0;
    std::atomic<bool> shortageSeen_{false};
    std::function<void()> onFirstShortage_;
};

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
// Bound: a thread holds at most kMaxLevels descriptors here, one of its
// /proc/thread-self/fd and two for a page (the O_PATH one that names it
// and, while that is open, the page opened for reading), so the run holds
// at most (threads + 1) * (kMaxLevels + 3). When the limit allows fewer, the gate's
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
    // Opens for reading the very file that the O_PATH descriptor `handle`
    // names, through the gate (io::reopenForReading, through this thread's
    // descriptor folder, which the chain keeps from the first page on); on
    // a shortage the chain is given up first. 0 or the errno.
    int reopen(const GatedFd& handle, GatedFd& file);
    std::size_t held() const { return levels_.size() + (descriptorFolder_.get() >= 0 ? 1 : 0); }
    void clear() {
        levels_.clear();
        descriptorFolder_.reset();
    }
    const SourceRoot& root() const { return root_; }

private:
    int openRoot();

    struct Level {
        std::shared_ptr<const Folder> folder;
        GatedFd fd;
    };
    const SourceRoot& root_;
    std::vector<Level> levels_;  // consecutive depths
    GatedFd descriptorFolder_;   // io::openDescriptorFolder's, of the thread that reads with the chain
    bool descriptorFolderTried_ = false;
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
bool readPageFile(const PageEntry& page, const std::string& path, FolderChain& folders, io::ReadBuffer& buffer);

// Everything a page worker keeps between pages.
struct WorkerScratch {
    explicit WorkerScratch(const SourceRoot& root) : folders(root) {}

    html::Arena arena;
    io::ReadBuffer fileBuffer;
    std::string blockText;
    PageState page;
    PageRecord record;                 // for the search bundle, when one is asked for
    FolderChain folders;               // of the pages this worker last read
    const PageEntry* entry = nullptr;  // the page at hand, as the walk listed it
};

// Where the text of the pages goes: the run's stop list and word index.
struct IndexTarget {
    const StopList& stopList;
    WordIndex& index;
    PageStore* pages = nullptr;  // the search bundle's page records, when one is asked for
};

// Reads and parses one page and indexes the text of its content blocks
// under the page's link; `ordinal` is the page's place in the walk. A page
// passed over because it cannot be held in memory or its tree would pass
// the parser's bound is named on one `Hinweis:` line.
void processHTMLFile(const std::string& datName, const std::string& prefix, const std::string& searchDir,
                     std::uint64_t ordinal, const IndexTarget& target, WorkerScratch& scratch);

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

// The page filter and, for pages that pass it, processHTMLFile.
void handlePage(const std::string& dateiPfad, const std::string& prefix, const std::string& searchDir,
                std::uint64_t ordinal, const IndexTarget& target, WorkerScratch& scratch);

}  // namespace sitedex
