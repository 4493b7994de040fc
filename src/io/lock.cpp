// One run at a time per folder, on a lock that only this user can take.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "io/io.h"

namespace io {
namespace {

// Whether the entry is a folder of this user's that nobody else may write
// (a link is not followed). Its parent is /run, /tmp (sticky: only the
// owner may rename or remove an entry) or the user's own runtime folder,
// so once it is checked nobody else can put another folder in its place.
bool isOwnFolder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::vector<std::string> lockFolders() {
    const uid_t uid = ::geteuid();
    std::vector<std::string> folders;
    if (uid == 0) {
        folders.emplace_back("/run/sitedex");
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        folders.push_back(std::string(runtime) + "/sitedex");
    }
    folders.push_back("/tmp/sitedex-" + std::to_string(uid));
    return folders;
}

std::string lockFileName(dev_t dev, ino_t ino) {
    char name[64];
    (void)std::snprintf(name, sizeof name, "%llx-%llx.lock", static_cast<unsigned long long>(dev),
                        static_cast<unsigned long long>(ino));
    return name;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : file_(std::move(other.file_)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      held_(std::exchange(other.held_, false)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
        file_ = std::move(other.file_);
        mapping_ = std::exchange(other.mapping_, nullptr);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

int FolderLock::open(int folderFd) {
    release();
    struct stat folder;
    if (::fstat(folderFd, &folder) != 0) return errno;
    const std::string name = lockFileName(folder.st_dev, folder.st_ino);
    // One descriptor at a time: the folders are checked by their names, so
    // that taking the lock needs no more descriptors than writing a file.
    for (const std::string& dir : lockFolders()) {
        if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) continue;
        if (!isOwnFolder(dir)) continue;
        std::string path = dir;
        path += '/';
        path += name;
        FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (!fd.isOpen()) {
            if (errno == EMFILE || errno == ENFILE) return errno;
            continue;
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            continue;
        file_ = std::move(fd);
        return 0;
    }
    return EPERM;
}

int FolderLock::tryTake() {
    if (held_) return 0;
    for (;;) {
        if (::flock(file_.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EINTR) return errno;
    }
    // A flock lasts as long as its open file, which a mapping holds as a
    // descriptor would; the lock goes with the mapping's removal. Where no
    // mapping can be had (no address space) the descriptor keeps it.
    held_ = true;
    void* mapping = ::mmap(nullptr, 1, PROT_NONE, MAP_SHARED, file_.get(), 0);
    if (mapping != MAP_FAILED) {
        mapping_ = mapping;
        file_.close();
    }
    return 0;
}

void FolderLock::release() {
    if (mapping_ != nullptr) ::munmap(mapping_, 1);
    mapping_ = nullptr;
    held_ = false;
    file_.close();
}

}  // namespace io
