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

// Whether the file a descriptor names lies inside the tree, by its real
// path; never where the kernel cannot tell.
bool liesInside(int fd, const SourceRoot& root) {
    return !root.realPath.empty() && realPathOf(fd).starts_with(root.realPath);
}

// Opens for reading the very file that `handle` names, through the gate.
// The page needs none of its folders any more: on a shortage they are
// given back first. 0 or the errno.
int reopenPage(const GatedFd& handle, FolderChain& folders, GatedFd& file) {
    DescriptorGate& gate = *folders.root().gate;
    for (;;) {
        const int fd = gate.acquire([&] { return io::reopenForReading(handle.get()); }, folders.held() + 1);
        if (fd >= 0) {
            file = GatedFd(fd, &gate);
            return 0;
        }
        const int err = errno;
        if (!isDescriptorShortage(err) || folders.held() == 0) return err;
        folders.clear();
    }
}

// The page's name opened with O_PATH, which opens no file: relative to its
// folder, or by its path when no second descriptor can come free. A page
// listed as a regular file is never taken through a link put in its place;
// opened by its path it must be the file listed (so a page on a file
// system mounted below the root is passed over), since the folders on the
// way are followed if they were swapped for links.
int openPageHandle(const PageEntry& page, const std::string& path, FolderChain& folders, GatedFd& handle) {
    const bool regular = page.kind == EntryKind::Regular;
    const int flags = io::kPathFlags | (regular ? O_NOFOLLOW : 0);
    int err = folders.reach(page.folder);
    if (err == 0) err = folders.openInLast(page.name.c_str(), flags, handle);
    if (!isDescriptorShortage(err)) return err;
    err = openByPath(*folders.root().gate, path.c_str(), flags, handle);
    if (err == 0 && regular && !isListedFile(handle.get(), folders.root(), page.ino)) err = ESTALE;
    return err;
}

// Every check is made on the O_PATH descriptor, which pins the file, and
// only then is that very file opened for reading: a pipe or device is
// never opened, nor a file outside the tree, also when one takes the
// page's place at any moment.
int openPage(const PageEntry& page, const std::string& path, FolderChain& folders, std::size_t& size, GatedFd& file) {
    const bool regular = page.kind == EntryKind::Regular;
    GatedFd handle;
    int err = openPageHandle(page, path, folders, handle);
    if (err == 0 && !io::isRegularOpenFile(handle.get(), size)) err = EINVAL;
    if (err == 0 && !regular && !liesInside(handle.get(), folders.root())) err = EXDEV;
    if (err != 0) return err;
    err = reopenPage(handle, folders, file);
    if (err == 0 || (!isDescriptorShortage(err) && err != ENOENT)) return err;
    // One descriptor is all the run can have, or there is no /proc: the
    // file checked is opened again by a name, non-blocking, and must be the
    // file checked. The name is its real path with no link on the way,
    // where the kernel tells both; otherwise, for a page listed as a
    // regular file, its path, without following a link in its place. (A
    // link to a page is passed over then.)
    struct stat checked {};
    if (::fstat(handle.get(), &checked) != 0) return errno;
    const std::string real = realPathOf(handle.get());
    handle.reset();
    DescriptorGate& gate = *folders.root().gate;
    err = ENOSYS;
    if (!real.empty()) {
        const int fd = gate.acquire([&] { return io::openWithoutLinks(real.c_str()); });
        err = fd >= 0 ? 0 : errno;
        if (fd >= 0) file = GatedFd(fd, &gate);
    }
    // A kernel without openat2, or a seccomp filter that refuses it (EPERM).
    if (err == ENOSYS || err == EPERM)
        err = regular ? openByPath(gate, path.c_str(), io::kReadFlags | O_NOFOLLOW, file) : EXDEV;
    struct stat opened {};
    if (err == 0 && (::fstat(file.get(), &opened) != 0 || opened.st_dev != checked.st_dev ||
                     opened.st_ino != checked.st_ino || !io::isRegularOpenFile(file.get(), size)))
        err = ESTALE;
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
