// The source walk and the page workers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "io/io.h"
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

// A page as the walk hands it over: its place in the walk, which orders
// each word's links as one worker would have added them, and its entry.
// Its path is made again by the worker from the folders (pagePath), so a
// queued page holds its name and a reference to its folder, not a copy of
// a path that may be a megabyte long.
struct QueuedPage {
    std::uint64_t ordinal = 0;
    PageEntry entry;
};

// The page's path as walkTree made it: the cleaned join of the root's path
// and the first name below it, then each further name after a "/". Made
// from the page's end backwards, without a call per level: a tree may be
// thousands of folders deep.
void pagePath(const SourceRoot& root, const PageEntry& page, std::string& out) {
    const Folder* top = page.folder.get();  // the folder right below the root, or the root
    std::size_t rest = page.name.size();    // the bytes after top's path
    for (; top->parent != nullptr && top->parent->parent != nullptr; top = top->parent.get())
        rest += 1 + top->name.size();
    out = cleanPath(root.path + "/" + (top->parent == nullptr ? page.name : top->name));
    if (top->parent == nullptr) return;
    const std::size_t base = out.size();
    out.resize(base + 1 + rest);
    std::size_t end = out.size();
    const auto put = [&](const std::string& name) {
        end -= name.size();
        name.copy(out.data() + end, name.size());
        out[--end] = '/';
    };
    put(page.name);
    for (const Folder* f = page.folder.get(); f != top; f = f->parent.get()) put(f->name);
}

// Pages waiting for a worker, kCapacity at most: the walk waits for room,
// so that a tree of any size costs the memory of its depth and of the
// queue. A full queue lets the walk go on once it is half empty, so that
// the walk is woken once for many pages, not for each. Whoever waits calls
// idle() first, and again after each nudge().
struct PageQueue {
    static constexpr std::size_t kCapacity = 1024;
    static constexpr std::size_t kResumeAt = kCapacity / 2;
    bool walkWaits = false;  // the walk waits for the queue to reach kResumeAt
    std::mutex m;
    std::condition_variable ready;  // a page came, or the queue closed
    std::condition_variable room;   // a page went
    std::deque<QueuedPage> pages;
    bool closed = false;
    std::uint64_t nudges = 0;

    // False, with the page not taken, when the queue is full and
    // `nobodyTakes()` says no worker is left to make room.
    template <class Idle, class NobodyTakes>
    bool push(QueuedPage& page, const Idle& idle, const NobodyTakes& nobodyTakes) {
        {
            std::unique_lock lock(m);
            while (pages.size() >= kCapacity) {
                if (nobodyTakes()) return false;
                const std::uint64_t seen = nudges;
                lock.unlock();
                idle();
                lock.lock();
                walkWaits = true;
                room.wait(lock, [&] { return pages.size() <= kResumeAt || nudges != seen; });
                walkWaits = false;
            }
            pages.push_back(std::move(page));
        }
        ready.notify_one();
        return true;
    }
    template <class Idle>
    bool pop(QueuedPage& page, const Idle& idle) {
        {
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
            if (!walkWaits || pages.size() != kResumeAt) return true;
        }
        room.notify_one();
        return true;
    }
    // Wakes whoever waits (workers for a page, the walk for room), to call
    // idle() again.
    void nudge() {
        {
            std::lock_guard lock(m);
            ++nudges;
        }
        ready.notify_all();
        room.notify_all();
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
    PageBudget& budget;
    std::vector<std::thread> threads;
    // Workers that have started and not given up; the walk works pages
    // itself when none is left.
    std::atomic<unsigned> live{0};
    std::unique_ptr<WorkerScratch> mainScratch;  // the walk's own, made when first needed
    std::string mainPath;
    // One per worker and one for the walk's own scratch, made on the calling
    // thread before any worker starts (and before the walk takes
    // descriptors); null where none could be had, which leaves that
    // worker's pages out of the bundle's records, never out of the index.
    struct Collector {
        std::unique_ptr<PageCollector> collector;
        PageCounts* counts = nullptr;
    };
    std::vector<Collector> collectors;

    PagePool(const std::string& prefix_, const std::string& searchDir_, const IndexTarget& target_,
             const SourceRoot& root_, PageBudget& budget_)
        : prefix(prefix_), searchDir(searchDir_), target(target_), root(root_), budget(budget_) {}

    void handle(QueuedPage& page, WorkerScratch& scratch, std::string& path) {
        // One page never ends the run: whatever it throws passes it over,
        // as a whole (the index takes a page whole or not at all), and
        // names it.
        bool named = false;
        try {
            pagePath(root, page.entry, path);
            named = true;
            scratch.entry = &page.entry;
            handlePage(path, prefix, searchDir, page.ordinal, target, scratch);
        } catch (...) {
            // Without memory for its path, the page is named by its name.
            passOverPage(named ? std::string_view(path) : std::string_view(page.entry.name), scratch);
        }
        scratch.memory.giveBack();
    }

    static void useCollector(WorkerScratch& scratch, const Collector& collector) {
        scratch.collector = collector.collector.get();
        scratch.pageCounts = collector.counts;
    }

    // `collector` null: none for this worker.
    void work(const Collector* collector) {
        // The thread reads with the rights the walk reads with (a worker
        // started by the walk's thread has them from its start). One that
        // cannot take them reads nothing and leaves its pages to others.
        const io::AsTreeOwner rights(root.rights);
        if (!rights.ok()) {
            leave();
            return;
        }
        std::unique_ptr<WorkerScratch> scratch;
        std::string path;
        try {
            scratch = std::make_unique<WorkerScratch>(root);
            scratch->memory.budget = &budget;
            if (collector != nullptr) useCollector(*scratch, *collector);
            path.reserve(256);
        } catch (const std::bad_alloc&) {
            // Without memory to start, the worker leaves its pages to others.
            leave();
            return;
        }
        QueuedPage page;
        // A worker that waits for the walk must not hold descriptors the
        // walk may be waiting for: once descriptors have run short, it gives
        // its folders back whenever it has no page to read (the gate nudges
        // those that wait already when the first shortage comes).
        const auto idle = [&] {
            if (root.gate->shortageSeen()) scratch->folders.clear();
        };
        while (queue.pop(page, idle)) handle(page, *scratch, path);
        leave();
    }

    void leave() {
        --live;
        // The walk may wait for room that this worker would have made.
        queue.nudge();
    }

    void start(unsigned count) {
        // The last for the walk's own scratch; without memory for them, no
        // page goes to the bundle's records.
        try {
            collectors.resize(count + 1);
        } catch (const std::bad_alloc&) {}
        if (target.pages != nullptr) {
            for (Collector& c : collectors) {
                try {
                    c.collector = target.pages->newCollector();
                    c.counts = c.collector->pageCounts();
                } catch (const std::bad_alloc&) {}
            }
        }
        for (unsigned i = 0; i < count; ++i) {
            ++live;
            try {
                threads.emplace_back([this, i] { work(i < collectors.size() ? &collectors[i] : nullptr); });
            } catch (...) {
                // Fewer workers (no thread, or no memory for one); with
                // none at all the walk works the queue.
                --live;
                break;
            }
        }
    }

    // A page the walk takes itself, no worker being left to.
    void handleHere(QueuedPage& page) {
        if (mainScratch == nullptr) {
            try {
                mainScratch = std::make_unique<WorkerScratch>(root);
                mainScratch->memory.budget = &budget;
                if (!collectors.empty()) useCollector(*mainScratch, collectors.back());
            } catch (const std::bad_alloc&) {
                console::printLine({"Hinweis:", console::printable(page.entry.name),
                                    "nicht indexiert: Seite zu groß für den Speicher"});
                return;
            }
        }
        handle(page, *mainScratch, mainPath);
    }

    // Queues the page, or works it here when the queue is full and no
    // worker is left.
    template <class Idle>
    void push(QueuedPage page, const Idle& idle) {
        if (!queue.push(page, idle, [this] { return live.load() == 0; })) handleHere(page);
    }

    // A worker leaves once the queue is closed and empty, so the joins wait
    // for every page without a count of its own, which would take another
    // lock for each page. What no worker took, the walk works.
    void finish() {
        queue.close();
        for (std::thread& t : threads) t.join();
        QueuedPage page;
        while (queue.pop(page, [] {})) handleHere(page);
    }
};

// One worker per CPU the process may run on, within the cgroup's quota and
// memory; SITEDEX_WORKERS (1 to 256) sets another number, to leave cores to
// the web server on a shared host, though no more than the memory limit
// allows (a worker's stack and buffers would leave the pages nothing).
// Other values are ignored.
unsigned workerCount(const RunLimits& limits) {
    if (const char* set = std::getenv("SITEDEX_WORKERS"); set != nullptr) {
        char* end = nullptr;
        errno = 0;
        const unsigned long n = std::strtoul(set, &end, 10);
        if (errno == 0 && end != set && *end == '\0' && *set >= '1' && *set <= '9' && n <= kMaxWorkers)
            return defaultWorkers(static_cast<unsigned>(n), 0, limits.memory);
    }
    return limits.workers;
}

}  // namespace

void walkTree(const SourceRoot& root, GatedFd rootFd, const WalkVisitor& visit, const WalkHooks* hooks) {
    FolderChain chain(root);
    chain.push(root.folder, std::move(rootFd));
    std::vector<Level> levels(1);
    levels[0].folder = root.folder;
    if (chain.last().stream() == nullptr) return;
    listFolder(chain.last(), levels[0].entries);
    const std::shared_ptr<const Folder> none;
    visit(WalkEntry{root.path, root.path, EntryKind::Directory, root.ino, none, chain});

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
        visit(WalkEntry{path, entry.name, entry.kind, entry.ino, level.folder, chain});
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
    case PageVerdict::DateArchive: console::printLine({"\nausgefiltert:", console::printable(dateiPfad)}); return;
    case PageVerdict::AuthorOrCategory: console::printLine({"\nverarbeitet:", console::printable(dateiPfad)}); return;
    case PageVerdict::Index: processHTMLFile(dateiPfad, prefix, searchDir, ordinal, target, scratch); return;
    }
}

WalkResult indexSite(const std::string& searchDir, const std::string& prefix, const StopList& stopList,
                     WordIndex& index, PageSink* pages) {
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
        console::printLine(
            {"❌", console::printable(searchDir), "nicht gelesen: die Rechte seines Eigentümers sind nicht zu haben"});
        return WalkResult::NotRead;
    }
    // A root that cannot be opened yields no page.
    if (openSourceRoot(searchDir, gate, root, rootFd) != 0) return WalkResult::Whole;
    const RunLimits limits = readRunLimits();
    // Each thread's own malloc arena reserves 64 MiB of address space: under
    // a limit of it, a few arenas for all the threads.
    if (limits.addressSpaceLimited)
        io::limitMallocArenas(static_cast<int>(std::clamp<std::uint64_t>(limits.memory >> 29, 1, 8)));
    // Half of what the run may take is for the pages in hand; the rest is
    // for the index, the threads and the output.
    PageBudget budget(limits.memory / 2);
    PagePool pool(prefix, searchDir, IndexTarget{stopList, index, pages}, root, budget);
    gate.onFirstShortage([&pool] { pool.queue.nudge(); });
    pool.start(workerCount(limits));
    WalkResult result = WalkResult::Whole;
    try {
        walkTree(root, std::move(rootFd), [&pool, &root](const WalkEntry& entry) {
            if (entry.kind == EntryKind::Directory || !isPageName(entry.name)) return;
            // The walk waits for room in the queue without holding
            // descriptors that a worker may wait for.
            const auto idle = [&] {
                if (root.gate->shortageSeen()) entry.folders.clear();
            };
            pool.push({pool.queued++, PageEntry{entry.folder, std::string(entry.name), entry.kind, entry.ino}}, idle);
        });
    } catch (const std::bad_alloc&) {
        // The pages queued so far are still worked, but the index misses
        // the rest of the tree: the caller fails the run.
        result = WalkResult::OutOfMemory;
    }
    pool.finish();
    index.settleLinkOrder();
    return result;
}

}  // namespace sitedex
