// The source walk and the page workers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "scan/scan_internal.h"
#include "text/console.h"

namespace sitedex {
namespace {

struct DirEntry {
    std::string name;
    EntryKind kind = EntryKind::Other;
    ino_t ino = 0;
};

// The entry's own type (a link is not followed), from the listing where
// the file system gives it.
EntryKind entryKind(DIR* dir, const dirent* entry) {
    switch (entry->d_type) {
    case DT_DIR: return EntryKind::Directory;
    case DT_REG: return EntryKind::Regular;
    case DT_LNK: return EntryKind::Link;
    case DT_UNKNOWN: break;
    default: return EntryKind::Other;
    }
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
    if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
    if (S_ISREG(st.st_mode)) return EntryKind::Regular;
    return S_ISLNK(st.st_mode) ? EntryKind::Link : EntryKind::Other;
}

// Reads a folder's entries (without "." and "..") sorted by name bytes.
// Entries read before a failure are kept.
void listFolder(GatedFd& folder, std::vector<DirEntry>& entries) {
    entries.clear();
    DIR* dir = folder.stream();
    if (dir == nullptr) return;
    for (;;) {
        // The end of the listing and a read error look alike here; either
        // way the entries read so far are walked.
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), entryKind(dir, entry), entry->d_ino});
    }
    // std::string compares its bytes as unsigned char, i.e. in byte order.
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
}

// Opens the folder `entry` of `parent` as the last level of the walk's
// chain; null when it cannot be entered.
std::shared_ptr<const Folder> enterFolder(FolderChain& chain, const std::shared_ptr<const Folder>& parent,
                                          const DirEntry& entry, const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    GatedFd fd;
    int err = chain.reach(parent);
    if (err == 0) err = chain.openInLast(entry.name.c_str(), kFlags, fd);
    const bool byPath = isDescriptorShortage(err);
    // No second descriptor can come free: the folder is opened by its path
    // and must be the one listed, since the folders on the way are
    // followed. (A file system mounted below the root is passed over then:
    // the listing names the folder beneath it.)
    if (byPath) {
        err = openByPath(*chain.root().gate, path.c_str(), kFlags, fd);
        if (err == 0 && !isListedFile(fd.get(), chain.root(), entry.ino)) err = ESTALE;
    }
    if (err != 0) return nullptr;
    auto folder = std::make_shared<const Folder>(Folder{parent, entry.name, parent->depth + 1});
    chain.push(folder, std::move(fd));
    return folder;
}

struct Level {
    std::shared_ptr<const Folder> folder;  // null when it could not be entered
    std::size_t pathSize = 0;              // its path: the walk's path up to here
    std::vector<DirEntry> entries;
    std::size_t next = 0;
};

// A page as the walk hands it over: its path and its place in the walk,
// which orders each word's links as one worker would have added them.
struct QueuedPage {
    std::string path;
    std::uint64_t ordinal = 0;
    PageEntry entry;
};

// Pages waiting for a worker; the walk never waits on it.
struct PageQueue {
    std::mutex m;
    std::condition_variable ready;
    std::deque<QueuedPage> pages;
    bool closed = false;
    std::uint64_t nudges = 0;

    void push(QueuedPage page) {
        {
            std::lock_guard lock(m);
            pages.push_back(std::move(page));
        }
        ready.notify_one();
    }
    // False once the queue is closed and empty. Calls idle() whenever there
    // is no page to take, before it waits, and again after each nudge().
    template <class Idle>
    bool pop(QueuedPage& page, const Idle& idle) {
        std::unique_lock lock(m);
        while (!closed && pages.empty()) {
            const std::uint64_t seen = nudges;
            lock.unlock();
            idle();
            lock.lock();
            ready.wait(lock, [&] { return closed || !pages.empty() || nudges != seen; });
        }
        if (pages.empty()) return false;
        page = std::move(pages.front());
        pages.pop_front();
        return true;
    }
    // Wakes the workers that wait for a page, to call idle() again.
    void nudge() {
        {
            std::lock_guard lock(m);
            ++nudges;
        }
        ready.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(m);
            closed = true;
        }
        ready.notify_all();
    }
};

struct PagePool {
    PageQueue queue;
    std::uint64_t queued = 0;
    const std::string& prefix;
    const std::string& searchDir;
    const IndexTarget target;
    const SourceRoot& root;
    std::vector<std::thread> threads;

    PagePool(const std::string& prefix_, const std::string& searchDir_, const IndexTarget& target_,
             const SourceRoot& root_)
        : prefix(prefix_), searchDir(searchDir_), target(target_), root(root_) {}

    void work() {
        // The thread reads with the rights the walk reads with (a worker
        // started by the walk's thread has them from its start). One that
        // cannot take them reads nothing.
        const io::AsTreeOwner rights(root.rights);
        if (!rights.ok()) return;
        WorkerScratch scratch(root);
        QueuedPage page;
        // A worker that waits for the walk must not hold descriptors the
        // walk may be waiting for: once descriptors have run short, it gives
        // its folders back whenever it has no page to read (the gate nudges
        // those that wait already when the first shortage comes).
        const auto idle = [&] {
            if (root.gate->shortageSeen()) scratch.folders.clear();
        };
        while (queue.pop(page, idle)) {
            scratch.entry = &page.entry;
            // One page never ends the run: whatever it throws (a page too
            // large for memory, say) passes it over like an unreadable page.
            try {
                handlePage(page.path, prefix, searchDir, page.ordinal, target, scratch);
            } catch (...) {
                scratch.fileBuffer = io::ReadBuffer();
                scratch.blockText = std::string();
            }
        }
    }

    void start(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            try {
                threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer workers; with none at all the main thread works the queue
            }
        }
    }

    // A worker leaves once the queue is closed and empty, so the joins wait
    // for every page without a count of its own, which would take another
    // lock for each page.
    void finish() {
        queue.close();
        if (threads.empty()) work();
        for (std::thread& t : threads) t.join();
        // Pages that no worker could take (one that could not take the
        // tree's rights leaves at once) are read here.
        if (!queue.pages.empty()) work();
    }
};

// One worker per core; SITEDEX_WORKERS (1 to 256) sets another number, to
// leave cores to the web server on a shared host. Other values are ignored.
unsigned workerCount() {
    if (const char* set = std::getenv("SITEDEX_WORKERS"); set != nullptr) {
        char* end = nullptr;
        errno = 0;
        const unsigned long n = std::strtoul(set, &end, 10);
        if (errno == 0 && end != set && *end == '\0' && *set >= '1' && *set <= '9' && n <= 256)
            return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::uint64_t DescriptorGate::reserve() {
    std::lock_guard lock(m_);
    ++held_;
    return releases_;
}

void DescriptorGate::noteShortage() {
    if (!shortageSeen_.exchange(true) && onFirstShortage_) onFirstShortage_();
}

void DescriptorGate::release() {
    {
        std::lock_guard lock(m_);
        --held_;
        ++releases_;
    }
    released_.notify_all();
}

void DescriptorGate::cancel() {
    {
        std::lock_guard lock(m_);
        --held_;
    }
    // Those waiting may have waited on this reservation alone.
    released_.notify_all();
}

bool DescriptorGate::waitForRelease(std::uint64_t seen, std::size_t own) {
    std::unique_lock lock(m_);
    --held_;
    heldByWaiters_ += own;
    // Those waiting may have waited on this reservation alone, or may now
    // hold every descriptor held.
    released_.notify_all();
    // A release since the failed open may already have made room. A caller
    // without descriptors of its own waits on while others that wait hold
    // some: they give theirs back when they see that nothing else can.
    const auto hopeless = [&] { return own > 0 ? held_ == heldByWaiters_ : held_ == 0; };
    released_.wait(lock, [&] { return releases_ != seen || hopeless(); });
    heldByWaiters_ -= own;
    return releases_ != seen;
}

void walkTree(const SourceRoot& root, GatedFd rootFd, const WalkVisitor& visit, const WalkHooks* hooks) {
    FolderChain chain(root);
    chain.push(root.folder, std::move(rootFd));
    std::vector<Level> levels(1);
    levels[0].folder = root.folder;
    if (chain.last().stream() == nullptr) return;
    listFolder(chain.last(), levels[0].entries);
    const std::shared_ptr<const Folder> none;
    visit(WalkEntry{root.path, root.path, EntryKind::Directory, root.ino, none});

    // The path of the deepest level's folder; each level's path is a prefix
    // of it, so the walk holds one path however deep it goes.
    std::string folderPath;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        const DirEntry& entry = level.entries[level.next++];
        std::string path;
        if (levels.size() == 1) {
            path = cleanPath(root.path + "/" + entry.name);
        } else {
            folderPath.resize(level.pathSize);
            path.reserve(folderPath.size() + 1 + entry.name.size());
            path.append(folderPath).append(1, '/').append(entry.name);
        }
        visit(WalkEntry{path, entry.name, entry.kind, entry.ino, level.folder});
        if (entry.kind != EntryKind::Directory) continue;
        if (hooks != nullptr && hooks->beforeEnteringFolder) hooks->beforeEnteringFolder(path);
        Level child;
        // A folder that cannot be entered or listed is passed over; what was
        // read before a failure is still walked.
        if (level.folder != nullptr && level.folder->depth < kMaxFolderDepth)
            child.folder = enterFolder(chain, level.folder, entry, path);
        if (child.folder != nullptr) listFolder(chain.last(), child.entries);
        folderPath = std::move(path);
        child.pathSize = folderPath.size();
        levels.push_back(std::move(child));
    }
}

void handlePage(const std::string& dateiPfad, const std::string& prefix, const std::string& searchDir,
                std::uint64_t ordinal, const IndexTarget& target, WorkerScratch& scratch) {
    switch (classifyPage(dateiPfad)) {
    case PageVerdict::DateArchive: console::printLine({"\nausgefiltert:", dateiPfad}); return;
    case PageVerdict::AuthorOrCategory: console::printLine({"\nverarbeitet:", dateiPfad}); return;
    case PageVerdict::Index: processHTMLFile(dateiPfad, prefix, searchDir, ordinal, target, scratch); return;
    }
}

void indexSite(const std::string& searchDir, const std::string& prefix, const StopList& stopList, WordIndex& index,
               PageStore* pages) {
    DescriptorGate gate;
    SourceRoot root;
    GatedFd rootFd;
    // Run as root over another user's tree, the walk and every worker read
    // with that user's rights, so nothing is published that the user could
    // not read; the stop-word list before and the output after are the
    // run's own.
    root.rights = io::treeOwnerRights(searchDir);
    const io::AsTreeOwner rights(root.rights);
    if (!rights.ok()) {
        console::printLine({"❌", searchDir, "nicht gelesen: die Rechte seines Eigentümers sind nicht zu haben"});
        return;
    }
    // A root that cannot be opened yields no page.
    if (openSourceRoot(searchDir, gate, root, rootFd) != 0) return;
    PagePool pool(prefix, searchDir, IndexTarget{stopList, index, pages}, root);
    gate.onFirstShortage([&pool] { pool.queue.nudge(); });
    pool.start(workerCount());
    walkTree(root, std::move(rootFd), [&pool](const WalkEntry& entry) {
        if (entry.kind == EntryKind::Directory || !isPageName(entry.name)) return;
        pool.queue.push(
            {entry.path, pool.queued++, PageEntry{entry.folder, std::string(entry.name), entry.kind, entry.ino}});
    });
    pool.finish();
    index.settleLinkOrder();
}

}  // namespace sitedex
