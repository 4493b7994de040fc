// Folders and pages opened by descriptor: the root by its path, every
// folder relative to its parent, every page relative to its folder.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "io/io.h"
#include "scan/scan_internal.h"

namespace sitedex {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The root may be a link to a directory.
constexpr int kRootFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The kernel's name for an open descriptor: its real path. Empty when it
// cannot tell (no /proc, or a path longer than PATH_MAX).
std::string realPathOf(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target || target[0] != '/') return {};
    return std::string(target, static_cast<std::size_t>(n));
}

// Opens a regular file through `open(name, flags, out)`, which returns 0 or
// the errno; 0 or the errno (EINVAL when the file is no regular one).
template <class Open>
int openRegular(int dirfd, const char* name, bool knownRegular, std::size_t& size, GatedFd& file, const Open& open) {
    int err = 0;
    file = io::openRegularFile<GatedFd>(dirfd, name, knownRegular, size, [&](int, const char* at, int flags) {
        GatedFd out;
        err = open(at, flags, out);
        return out;
    });
    if (file.get() >= 0) return 0;
    return err != 0 ? err : EINVAL;
}

int openPage(const PageEntry& page, const std::string& path, FolderChain& folders, std::size_t& size, GatedFd& file) {
    const bool regular = page.kind == EntryKind::Regular;
    // A page listed as a regular file is read as one, never through a link
    // put in its place.
    const int noFollow = regular ? O_NOFOLLOW : 0;
    int err = folders.reach(page.folder);
    if (err == 0) {
        err = openRegular(
            folders.last().get(), page.name.c_str(), regular, size, file,
            [&](const char* name, int flags, GatedFd& out) { return folders.openInLast(name, flags | noFollow, out); });
    }
    DescriptorGate& gate = *folders.root().gate;
    if (isDescriptorShortage(err)) {
        // No second descriptor can come free to open the page in its
        // folder: it is opened by its path, and it must be the file listed
        // (so a page on a file system mounted below the root is passed
        // over). Its type is looked at first, since the folders on the way
        // are followed if they were swapped for links.
        err = openRegular(AT_FDCWD, path.c_str(), false, size, file, [&](const char* name, int flags, GatedFd& out) {
            return openByPath(gate, name, flags | noFollow, out);
        });
        if (err == 0 && regular && !isListedFile(file.get(), folders.root(), page.ino)) err = ESTALE;
    }
    if (err == 0 && !regular) {
        const std::string& inside = folders.root().realPath;
        if (inside.empty() || !realPathOf(file.get()).starts_with(inside)) err = EXDEV;
    }
    if (err != 0) file.reset();
    return err;
}

}  // namespace

GatedFd::GatedFd(GatedFd&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      stream_(std::exchange(other.stream_, nullptr)),
      gate_(std::exchange(other.gate_, nullptr)) {}

GatedFd& GatedFd::operator=(GatedFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        stream_ = std::exchange(other.stream_, nullptr);
        gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
}

DIR* GatedFd::stream() {
    if (stream_ == nullptr && fd_ >= 0) stream_ = ::fdopendir(fd_);
    return stream_;
}

void GatedFd::reset() {
    if (stream_ != nullptr) {
        ::closedir(stream_);
    } else if (fd_ >= 0) {
        io::FileDescriptor(fd_).close();
    }
    fd_ = -1;
    stream_ = nullptr;
    if (gate_ != nullptr) std::exchange(gate_, nullptr)->release();
}

bool isListedFile(int fd, const SourceRoot& root, ino_t ino) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_dev == root.dev && st.st_ino == ino;
}

int openByPath(DescriptorGate& gate, const char* path, int flags, GatedFd& out) {
    const int fd = gate.acquire([&] { return ::open(path, flags); });
    if (fd < 0) return errno;
    out = GatedFd(fd, &gate);
    return 0;
}

int openSourceRoot(const std::string& path, DescriptorGate& gate, SourceRoot& root, GatedFd& fd) {
    if (const int err = openByPath(gate, path.c_str(), kRootFlags, fd)) return err;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        const int err = errno;
        fd.reset();
        return err;
    }
    root.path = path;
    root.folder = std::make_shared<const Folder>(Folder{nullptr, {}, 0});
    root.dev = st.st_dev;
    root.ino = st.st_ino;
    root.realPath = realPathOf(fd.get());
    if (!root.realPath.empty() && root.realPath.back() != '/') root.realPath += '/';
    root.gate = &gate;
    return 0;
}

int FolderChain::openRoot() {
    GatedFd fd;
    if (const int err = openByPath(*root_.gate, root_.path.c_str(), kRootFlags, fd)) return err;
    // The root's path may have been given another directory since the walk
    // began; its pages are not mixed with this one's.
    if (!isListedFile(fd.get(), root_, root_.ino)) return ESTALE;
    push(root_.folder, std::move(fd));
    return 0;
}

int FolderChain::reach(const std::shared_ptr<const Folder>& folder) {
    // Keep the levels that lead to `folder`: the deepest level held that is
    // `folder` or one of its ancestors, and those above it.
    std::size_t keep = 0;
    if (!levels_.empty()) {
        const std::size_t top = levels_.front().folder->depth;
        for (const Folder* f = folder.get(); f != nullptr && f->depth >= top; f = f->parent.get()) {
            const std::size_t i = f->depth - top;
            if (i < levels_.size() && levels_[i].folder.get() == f) {
                keep = i + 1;
                break;
            }
        }
    }
    levels_.erase(levels_.begin() + static_cast<std::ptrdiff_t>(keep), levels_.end());
    if (levels_.empty()) {
        if (const int err = openRoot()) return err;
    }
    missing_.clear();
    for (const std::shared_ptr<const Folder>* f = &folder; (*f)->depth > levels_.back().folder->depth;
         f = &(*f)->parent)
        missing_.push_back(*f);
    for (auto it = missing_.rbegin(); it != missing_.rend(); ++it) {
        GatedFd fd;
        if (const int err = openInLast((*it)->name.c_str(), kFolderFlags, fd)) return err;
        push(std::move(*it), std::move(fd));
    }
    return 0;
}

int FolderChain::openInLast(const char* name, int flags, GatedFd& out) {
    for (;;) {
        const int dir = levels_.back().fd.get();
        const int fd = root_.gate->acquire([&] { return ::openat(dir, name, flags | O_CLOEXEC); }, levels_.size());
        if (fd >= 0) {
            out = GatedFd(fd, root_.gate);
            return 0;
        }
        const int err = errno;
        if (!isDescriptorShortage(err)) return err;
        if (levels_.size() == 1) {
            levels_.clear();
            return err;
        }
        // Only the folder this open needs is kept; the others may free
        // the descriptor it waits for.
        levels_.erase(levels_.begin(), levels_.end() - 1);
    }
}

void FolderChain::push(std::shared_ptr<const Folder> folder, GatedFd fd) {
    levels_.push_back({std::move(folder), std::move(fd)});
    if (levels_.size() > kMaxLevels) levels_.erase(levels_.begin());
}

bool readPageFile(const PageEntry& page, const std::string& path, FolderChain& folders, io::ReadBuffer& buffer,
                  PageMemory* memory) {
    buffer.size = 0;
    std::size_t size = 0;
    GatedFd file;
    if (openPage(page, path, folders, size, file) != 0) return false;
    if (memory == nullptr || memory->budget == nullptr || !memory->budget->limited())
        return io::readToEnd(file.get(), buffer, size) == 0;
    memory->giveBack();
    memory->refused = !memory->budget->take(size, memory->taken);
    if (memory->refused) return false;
    // A file grown since its size was taken is held to that size.
    const int err = io::readToEnd(file.get(), buffer, size, size);
    memory->refused = err == EFBIG;
    return err == 0;
}

}  // namespace sitedex
