// The source walk and the page workers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "scan/scan.h"
#include "text/console.h"

namespace sitedex {
namespace {

struct DirEntry {
    std::string name;
    bool isDirectory = false;
    bool isRegular = false;  // a regular file itself, not a link to one
};

// A directory stream whose descriptor came through the gate (if any).
struct Directory {
    DescriptorGate::Hold hold;
    DIR* dir;
    Directory(const std::string& path, DescriptorGate* gate) : Directory(openDirectory(path, gate), gate) {}
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory() {
        if (dir != nullptr) ::closedir(dir);
    }

private:
    Directory(int fd, DescriptorGate* gate) : hold(gate, fd >= 0), dir(fd >= 0 ? streamOf(fd) : nullptr) {}

    static int openDirectory(const std::string& path, DescriptorGate* gate) {
        const auto openDir = [&path] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); };
        return gate != nullptr ? gate->acquire(openDir) : openDir();
    }
    // The stream owns the descriptor from here; without a stream it is closed.
    static DIR* streamOf(int fd) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) ::close(fd);
        return dir;
    }
};

// The entry's own type (a link is not followed), from the listing where
// the file system gives it.
unsigned char entryType(DIR* dir, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    return S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

// Reads a directory's entries (without "." and "..") sorted by name bytes.
// Entries read before a failure are kept. Only one directory is open at a
// time, whatever the depth of the walk.
bool listDirectory(const std::string& path, std::vector<DirEntry>& entries, DescriptorGate* gate) {
    entries.clear();
    Directory dir(path, gate);
    if (dir.dir == nullptr) return false;
    for (;;) {
        // The end of the listing and a read error look alike here; either
        // way the entries read so far are walked.
        const dirent* entry = ::readdir(dir.dir);
        if (entry == nullptr) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const unsigned char type = entryType(dir.dir, entry);
        entries.push_back({std::string(name), type == DT_DIR, type == DT_REG});
    }
    // std::string compares its bytes as unsigned char, i.e. in byte order.
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

struct Level {
    std::string path;
    std::vector<DirEntry> entries;
    std::size_t next = 0;
};

// Counts queued pages until their worker is done with them.
struct WaitGroup {
    std::mutex m;
    std::condition_variable zero;
    std::size_t count = 0;

    void add() {
        std::lock_guard lock(m);
        ++count;
    }
    void done() {
        std::lock_guard lock(m);
        if (--count == 0) zero.notify_all();
    }
    void wait() {
        std::unique_lock lock(m);
        zero.wait(lock, [this] { return count == 0; });
    }
};

// A page as the walk hands it over: its path and its place in the walk,
// which orders each word's links as one worker would have added them.
struct QueuedPage {
    std::string path;
    std::uint64_t ordinal = 0;
    bool regular = false;  // the walk saw a regular file: no type check before the open
};

// Pages waiting for a worker; the walk never waits on it.
struct PageQueue {
    std::mutex m;
    std::condition_variable ready;
    std::deque<QueuedPage> pages;
    bool closed = false;

    void push(QueuedPage page) {
        {
            std::lock_guard lock(m);
            pages.push_back(std::move(page));
        }
        ready.notify_one();
    }
    // False once the queue is closed and empty.
    bool pop(QueuedPage& page) {
        std::unique_lock lock(m);
        ready.wait(lock, [this] { return closed || !pages.empty(); });
        if (pages.empty()) return false;
        page = std::move(pages.front());
        pages.pop_front();
        return true;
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
    WaitGroup wg;
    DescriptorGate gate;
    std::uint64_t queued = 0;
    const std::string& prefix;
    const std::string& searchDir;
    const IndexTarget target;
    std::vector<std::thread> threads;

    PagePool(const std::string& prefix_, const std::string& searchDir_, const IndexTarget& target_)
        : prefix(prefix_), searchDir(searchDir_), target(target_) {}

    void work() {
        WorkerScratch scratch;
        scratch.gate = &gate;
        QueuedPage page;
        while (queue.pop(page)) {
            scratch.pageKnownRegular = page.regular;
            // One page never ends the run: whatever it throws (a page too
            // large for memory, say) passes it over like an unreadable page.
            try {
                handlePage(page.path, prefix, searchDir, page.ordinal, target, scratch);
            } catch (...) {
                scratch.fileBuffer = std::string();
                scratch.blockText = std::string();
            }
            wg.done();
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

    void finish() {
        if (threads.empty()) {
            queue.close();
            work();
        }
        wg.wait();
        queue.close();
        for (std::thread& t : threads) t.join();
    }
};

}  // namespace

std::uint64_t DescriptorGate::reserve() {
    std::lock_guard lock(m_);
    ++held_;
    return releases_;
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

bool DescriptorGate::waitForRelease(std::uint64_t seen) {
    std::unique_lock lock(m_);
    --held_;
    released_.notify_all();
    // A release since the failed open may already have made room.
    released_.wait(lock, [&] { return releases_ != seen || held_ == 0; });
    return releases_ != seen;
}

namespace {

// The walk, telling the visitor also whether an entry is a regular file.
template <class Visit>
void walkTree(const std::string& root, const Visit& visit, DescriptorGate* gate) {
    std::vector<Level> levels(1);
    levels[0].path = root;
    if (!listDirectory(root, levels[0].entries, gate)) return;
    std::string_view rootName = root;
    visit(root, rootName, true, false);

    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        const DirEntry& entry = level.entries[level.next++];
        std::string path = levels.size() == 1 ? cleanPath(root + "/" + entry.name) : level.path + "/" + entry.name;
        visit(path, entry.name, entry.isDirectory, entry.isRegular);
        if (!entry.isDirectory) continue;
        Level child;
        child.path = std::move(path);
        // A directory that cannot be listed is passed over; what was read
        // before a failure is still walked.
        listDirectory(child.path, child.entries, gate);
        levels.push_back(std::move(child));
    }
}

}  // namespace

void walkSourceTree(const std::string& root, const WalkVisitor& visit, DescriptorGate* gate) {
    walkTree(
        root,
        [&visit](const std::string& path, std::string_view name, bool isDirectory, bool) {
            visit(path, name, isDirectory);
        },
        gate);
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
    PagePool pool(prefix, searchDir, IndexTarget{stopList, index, pages});
    pool.start(std::max(1u, std::thread::hardware_concurrency()));
    walkTree(
        searchDir,
        [&pool](const std::string& path, std::string_view name, bool isDirectory, bool isRegular) {
            if (isDirectory || !isPageName(name)) return;
            pool.wg.add();
            pool.queue.push({path, pool.queued++, isRegular});
        },
        &pool.gate);
    pool.finish();
    index.settleLinkOrder();
}

}  // namespace sitedex
