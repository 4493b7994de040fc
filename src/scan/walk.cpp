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
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool entryIsDirectory(DIR* dir, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISDIR(st.st_mode);
}

// Reads a directory's entries (without "." and "..") sorted by name bytes.
// Entries read before a failure are kept. Only one directory is open at a
// time, whatever the depth of the walk.
bool listDirectory(const std::string& path, std::vector<DirEntry>& entries) {
    entries.clear();
    DirHandle dir(::opendir(path.c_str()));
    if (!dir) return false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), entryIsDirectory(dir.get(), entry)});
    }
    // std::string compares its bytes as unsigned char, i.e. in byte order.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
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

// Page paths waiting for a worker; the walk never waits on it.
struct PageQueue {
    std::mutex m;
    std::condition_variable ready;
    std::deque<std::string> paths;
    bool closed = false;

    void push(std::string path) {
        {
            std::lock_guard lock(m);
            paths.push_back(std::move(path));
        }
        ready.notify_one();
    }
    // False once the queue is closed and empty.
    bool pop(std::string& path) {
        std::unique_lock lock(m);
        ready.wait(lock, [this] { return closed || !paths.empty(); });
        if (paths.empty()) return false;
        path = std::move(paths.front());
        paths.pop_front();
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
    const std::string& prefix;
    const std::string& searchDir;
    std::vector<std::thread> threads;

    PagePool(const std::string& prefix_, const std::string& searchDir_) : prefix(prefix_), searchDir(searchDir_) {}

    void work() {
        WorkerScratch scratch;
        std::string path;
        while (queue.pop(path)) {
            handlePage(path, prefix, searchDir, scratch);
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

void walkSourceTree(const std::string& root, const WalkVisitor& visit) {
    std::vector<Level> levels(1);
    levels[0].path = root;
    if (!listDirectory(root, levels[0].entries)) return;
    std::string_view rootName = root;
    visit(root, rootName, true);

    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        const DirEntry& entry = level.entries[level.next++];
        std::string path = levels.size() == 1 ? cleanPath(root + "/" + entry.name) : level.path + "/" + entry.name;
        visit(path, entry.name, entry.isDirectory);
        if (!entry.isDirectory) continue;
        Level child;
        child.path = std::move(path);
        // A directory that cannot be listed is passed over; what was read
        // before a failure is still walked.
        listDirectory(child.path, child.entries);
        levels.push_back(std::move(child));
    }
}

void handlePage(const std::string& dateiPfad, const std::string& prefix, const std::string& searchDir,
                WorkerScratch& scratch) {
    switch (classifyPage(dateiPfad)) {
        case PageVerdict::DateArchive:
            console::printLine({"\nausgefiltert:", dateiPfad});
            return;
        case PageVerdict::AuthorOrCategory:
            console::printLine({"\nverarbeitet:", dateiPfad});
            return;
        case PageVerdict::Index:
            processHTMLFile(dateiPfad, prefix, searchDir, scratch);
            return;
    }
}

void indexSite(const std::string& searchDir, const std::string& prefix) {
    PagePool pool(prefix, searchDir);
    pool.start(std::max(1u, std::thread::hardware_concurrency()));
    walkSourceTree(searchDir, [&pool](const std::string& path, std::string_view name, bool isDirectory) {
        if (isDirectory || !isPageName(name)) return;
        pool.wg.add();
        pool.queue.push(path);
    });
    pool.finish();
}

}  // namespace sitedex
