#pragma once
// File I/O beneath every other library: the owner of a descriptor, the
// write loop, the one way a file is opened and read, and the text of a
// failed file operation.
#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace io {

// Owns a file descriptor: closes it when it goes out of scope. Moves
// transfer ownership.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now (a second call does nothing); returns 0 or the errno of a
    // failed close, which for a file just written can mean lost data.
    int close();

private:
    int fd_ = -1;
};

// Writes all of s with as few write calls as the kernel allows: one, unless
// it reports a partial write or an interrupted call. Returns 0 or the errno.
int writeAll(int fd, std::string_view s);

// One read, retried while it is interrupted: the byte count (0 at the end)
// or -1 with errno set.
ssize_t readSome(int fd, char* buffer, std::size_t size);

// Reads from the file's offset to its end into `buffer`, which is sized for
// `sizeHint` bytes first (a file that grew since is still read whole).
// Returns 0 or the errno of the failed read; `buffer` is then empty.
int readToEnd(int fd, std::string& buffer, std::size_t sizeHint);

// A buffer that file after file is read into: it is allocated only where
// it grows past the largest file it has held, never per read, and never
// zero-filled, as every byte of the view was read first.
struct ReadBuffer {
    std::unique_ptr<char[]> bytes;
    std::size_t room = 0;  // the bytes allocated
    std::size_t size = 0;  // the bytes of the last file read
    std::string_view view() const { return {bytes.get(), size}; }
};

// readToEnd into a ReadBuffer; on failure its view is empty. A file that
// holds more than `maxSize` bytes is not read: EFBIG.
int readToEnd(int fd, ReadBuffer& buffer, std::size_t sizeHint, std::size_t maxSize = SIZE_MAX);

// Every open for reading is non-blocking: a pipe put in a regular file's
// place where a file must be opened by its name can block neither the open
// nor a read.
inline constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// The first `max` bytes of a small file such as one of /proc or a cgroup's
// (whose size stat does not tell); false when it cannot be read.
bool readSmallFile(const char* path, std::string& out, std::size_t max = 4096);

// What the process runs under: the CPUs it may run on (sched_getaffinity;
// 0 when it cannot tell), its address-space limit (RLIMIT_AS; 0 when
// none) and the address space it takes now (0 when it cannot tell).
unsigned allowedCpus();
std::uint64_t addressSpaceLimit();
std::uint64_t addressSpaceInUse();
// Caps the number of malloc arenas: each thread's own arena reserves 64 MiB
// of address space, which under an address-space limit is better left to
// the pages.
void limitMallocArenas(int count);

// A descriptor that names a file without opening it for reading (O_PATH):
// opening a name so blocks on no pipe and starts no device, and the
// descriptor pins the file, whatever is put in the name's place later.
inline constexpr int kPathFlags = O_PATH | O_CLOEXEC;

// Whether the file a descriptor names (an O_PATH one too) is a regular
// file; if so, `size` is its size.
bool isRegularOpenFile(int fd, std::size_t& size);

// Opens for reading (kReadFlags) the very file that `pathFd` names, through
// its name in /proc/self/fd: not whatever its former name leads to by now.
// The access check is the one of an open by name, for the calling thread's
// rights. A descriptor, or -1 with errno set (ENOENT where /proc is
// missing).
int reopenForReading(int pathFd);

// Opens `absolutePath` for reading (kReadFlags) only if no element of it is
// a symbolic link (openat2 with RESOLVE_NO_SYMLINKS), so it leads nowhere
// but where its folders stand. A descriptor, or -1 with errno set (ENOSYS
// where the kernel has no openat2, EPERM where a seccomp filter refuses it).
int openWithoutLinks(const char* absolutePath);

// The one way a file outside the source tree (the stop-word list) is opened
// for reading: only a regular file is opened. `path` (relative to `dirfd`,
// links followed) is opened with O_PATH and its type looked at on that
// descriptor, then that very file is opened (reopenForReading), so a pipe
// or device is never opened, also when it takes the name's place at any
// moment. Without /proc, or without a second descriptor, the file is
// opened by its name (non-blocking) and must be the one looked at. An
// empty owner comes back for anything but an open regular file; `size` is
// the size the file had.
FileDescriptor openRegularFile(int dirfd, const char* path, std::size_t& size);

inline bool isDescriptorShortage(int err) { return err == EMFILE || err == ENFILE; }

// The descriptors the run holds for pages, folders and output files.
// Running out of descriptors (EMFILE, ENFILE) is a shortage to wait out,
// not a reason to lose a page or a file: an open that fails so waits until
// one of the run's own descriptors is given back and tries again. Waiting
// is pointless once every descriptor the run holds belongs to a caller that
// waits itself: then the callers that hold some are told so first, to give
// theirs back, and a caller that holds none is told so only when the run
// holds none at all.
class DescriptorGate {
public:
    // Calls open() until it returns a descriptor or fails for another
    // reason than the shortage; -1 with errno set on failure. `own`: how
    // many descriptors of this gate the caller keeps while it waits. A
    // descriptor returned must be given back with release() once closed.
    template <class Open>
    int acquire(const Open& open, std::size_t own = 0) {
        int passing = 0;  // retries for a shortage that is not the run's own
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
            if (!waitForRelease(seen, own) && (own > 0 || !waitOutside(passing++))) {
                errno = err;
                return -1;
            }
        }
    }
    void release();
    // Counts one descriptor as held without opening one, until release():
    // work whose descriptors do not pass the gate holds it while it runs,
    // so that a caller short of descriptors waits for that work to end
    // instead of failing.
    void claim();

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
    // A shortage that no descriptor of the run's own can end may still be
    // another's passing open: the C library opens files of its own (the
    // processor count when malloc adds an arena, the time zone), and so do
    // the sanitizers' runtimes. Waits a moment before the `tries`th retry
    // (a release ends the wait early); false once the retries are spent.
    bool waitOutside(int tries);

    std::mutex m_;
    std::condition_variable released_;
    std::size_t held_ = 0;
    std::size_t heldByWaiters_ = 0;  // the `own` of the callers waiting now
    std::uint64_t releases_ = 0;
    std::atomic<bool> shortageSeen_{false};
    std::function<void()> onFirstShortage_;
};

// A failed file operation: which call failed ("open", "write", "chmod",
// "setxattr", "close", "fsync", "rename") and its errno; `op` is null on
// success.
struct FileError {
    const char* op = nullptr;
    int err = 0;
    explicit operator bool() const { return op != nullptr; }
};

// A file that takes the place of `name` in a folder only once it is
// complete: written to a temporary file beside it and renamed over the name,
// so a reader of the name sees the previous file or the new one, each whole.
// The name itself is never opened: a link, FIFO or device planted there is
// replaced, not followed. Until it is committed the temporary file is
// readable by its owner only, and dropping it removes the temporary file.
// The folder's descriptor must stay open while the file is.
// When a replacement file's bytes reach the disk: before its rename, or
// later, when the caller syncs the file system (syncFileSystem) before
// anything relies on the file; one sync for many files costs one journal
// commit instead of one each.
enum class Durability { Now, Later };

// Who may read a file: its permission bits, owner and group, and its
// access ACL (system.posix_acl_access in the kernel's format; empty: none).
struct FileAccess {
    mode_t bits = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::string acl;
};

// The access of the regular file `name` in the folder `dirfd` (AT_FDCWD:
// `name` is a path), a link not followed; nothing when no regular file has
// the name. The ACL is read by the name through the folder's descriptor:
// the file is not opened and no descriptor is taken; without /proc, where
// the kernel cannot name the folder, it is left out.
std::optional<FileAccess> accessOf(int dirfd, const std::string& name);

class ReplacementFile {
public:
    ReplacementFile() = default;
    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&& other) noexcept;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile() { discard(); }

    // Creates the temporary file for `name` in the folder `dirfd`. Fails as
    // an open for writing of the name would ("open"): with EISDIR when the
    // name is a directory, with EACCES when it is a regular file the caller
    // may not write, so a file made read-only stays as it is. With a gate,
    // its descriptor passes it: a shortage is waited out as the gate says.
    FileError create(int dirfd, std::string_view name, DescriptorGate* gate = nullptr);
    bool isOpen() const { return file_.isOpen(); }
    int fd() const { return file_.get(); }
    FileError write(std::string_view data);
    // Puts the file in the name's place. It keeps who may read the regular
    // file it replaces (or, where the name has none, `earlier`: the access
    // of a file that had the name before): its permission bits, its access
    // ACL, its group (for root, also its owner; for another user, when the
    // user is a member of the group); a new name gets `mode` less the
    // umask. It is flushed to disk (unless `durability` leaves that to the
    // caller) and closed, then renamed over the name. The rename is durable
    // once the folder is synced.
    FileError commit(mode_t mode, Durability durability = Durability::Now, const FileAccess* earlier = nullptr);
    // Closes and removes the temporary file unless it was committed.
    void discard();

private:
    // Closes the file; 0 or the errno of the close.
    int close();

    int dirfd_ = -1;
    DescriptorGate* gate_ = nullptr;  // the gate the file's descriptor came through
    FileDescriptor file_;
    std::string name_;
    std::string tempName_;
};

// The temporary file's name for `name`: ".sitedex-<name>." and six letters
// or digits. Whether `entry` is such a name, for any output name.
bool isReplacementTempName(std::string_view entry);

// Removes what a killed run left of its replacement files in the folder:
// entries named as isReplacementTempName says, directories excepted.
// Failures are ignored; a left entry only takes room.
void removeLeftoverReplacements(int dirfd);

// Flushes the folder's entries to disk (after renames in it). Returns 0 or
// the errno; a file system that cannot sync a folder (EINVAL) counts as done.
int syncFolder(int dirfd);

// Flushes everything written to the file system that holds `fd`, data and
// names. Returns 0 or the errno (also of a failed write-back since `fd` was
// opened).
int syncFileSystem(int fd);

// ---- folders and files of the search bundle ----------------------------

// The folder `name` below `parent`, made (0777 less the umask) when it is
// missing; never opened through a link. Not open on failure, which
// `error` then names ("mkdir" or "open").
FileDescriptor openOrMakeFolder(int parent, const std::string& name, FileError& error);
// The folder `name` below `parent`, never through a link; not open when
// there is none.
FileDescriptor openFolder(int parent, const std::string& name);
// Whether `name` in the folder is a regular file (not through a link) of
// `size` bytes.
bool isRegularFileOfSize(int dirfd, const std::string& name, std::uint64_t size);
// The names in a folder, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> folderEntries(int dirfd);
// Removes the file `name` (never a folder); 0 or the errno (ENOENT too).
int removeFile(int dirfd, const std::string& name);
// Removes the folder `name` when it is empty; 0 or the errno.
int removeEmptyFolder(int dirfd, const std::string& name);

// An unnamed file for scratch bytes in the folder `dir` (O_TMPFILE, mode
// 0600): gone with its descriptor, so a killed run leaves nothing and no
// name that another user could plant a link on. Not open on failure.
FileDescriptor openUnnamedFile(const char* dir);
// Writes all of `bytes` at offset `at`; 0 or the errno.
int writeAt(int fd, std::string_view bytes, std::uint64_t at);
// Reads `size` bytes at offset `at` into `out`; 0 or the errno (EIO where
// the file ends first).
int readAt(int fd, char* out, std::size_t size, std::uint64_t at);
// Cuts the file to nothing; a failure is ignored (the bytes stay with the
// file system, nothing depends on them).
void truncateToNothing(int fd);

// The process's file-creation mask, read without changing it.
mode_t creationMask();

// Opens /dev/null on each of standard input, output and error that is
// closed, so that no file the run opens takes their numbers and console
// writes never land in it.
void ensureStandardDescriptors();

// ---- whose rights the tree is read with ------------------------------------

// The rights of a user, as far as they decide what the user may open: the
// user, its group and its supplementary groups.
struct UserRights {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// The rights a run as root reads another user's tree with: those of the
// owner of `path` (a link's own owner when it is a link), so that the
// kernel refuses what that user may not open, ACLs included. `own` is what
// the process had. Inactive when the process does not run as root, when
// root owns `path` or when it cannot be looked at.
struct TreeRights {
    bool active = false;
    UserRights owner;
    UserRights own;
};
// A user without a password entry gets no group but kNoGroup.
inline constexpr gid_t kNoGroup = 65534;
TreeRights treeOwnerRights(const std::string& path);

// Takes `rights.owner` on the calling thread for its file system access
// (fsuid, fsgid and groups, set for this thread alone) until destroyed,
// then gives the thread its own back; nothing happens for inactive rights.
// Threads started meanwhile start with the owner's rights.
class AsTreeOwner {
public:
    explicit AsTreeOwner(const TreeRights& rights);
    AsTreeOwner(const AsTreeOwner&) = delete;
    AsTreeOwner& operator=(const AsTreeOwner&) = delete;
    ~AsTreeOwner();
    // False when the owner's rights could not be taken: then the thread
    // must open nothing of the tree.
    bool ok() const { return ok_; }

private:
    const TreeRights* rights_ = nullptr;
    const TreeRights* outer_ = nullptr;  // the thread's rights before, when nested
    bool ok_ = true;
};

// Gives the calling thread the process's own rights while it exists, when
// it reads the tree with an owner's: for a file of the run's own (the
// spool) made while a page is read.
class AsRunUser {
public:
    AsRunUser();
    AsRunUser(const AsRunUser&) = delete;
    AsRunUser& operator=(const AsRunUser&) = delete;
    ~AsRunUser();

private:
    const TreeRights* rights_ = nullptr;
};

// ---- one run at a time per folder -------------------------------------------

// An exclusive lock for a folder that only this user can take: a lock file
// named after the folder's device and inode ("<dev>-<ino>.lock", in hex),
// in a folder that only this user may write (lockFolders), made with mode
// 0600 and opened with O_NOFOLLOW, both checked for their owner and mode.
// Nobody else can open the file, so nobody else can hold or delay the
// lock, however they may read the locked folder. Once taken, the lock is
// kept by a mapping of the file, which holds the open file (and with it the
// flock) without a descriptor, so it costs the output step none; dropping
// the object releases it.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() { release(); }

    // Opens the lock file for the folder `folderFd` (an O_PATH descriptor
    // will do); 0 or the errno (EPERM: no lock folder of this user's own
    // could be had, or the file is not as made).
    int open(int folderFd);
    // One attempt: 0 once the lock is held, EWOULDBLOCK while another run
    // holds it, or the errno (a file system without locks).
    int tryTake();
    bool held() const { return held_; }
    void release();

private:
    FileDescriptor file_;  // closed once the mapping holds the lock
    void* mapping_ = nullptr;
    bool held_ = false;
};

// The lock folders, the first one that is (or can be made) a folder of
// this user's own that nobody else may write: /run/sitedex, then
// /tmp/sitedex-0 for root; $XDG_RUNTIME_DIR/sitedex, then
// /tmp/sitedex-<uid> for another user.
std::vector<std::string> lockFolders();
// The lock file's name for a folder.
std::string lockFileName(dev_t dev, ino_t ino);

// "<op> <path>: <description>", the description the system's English text
// for the errno, beginning lower-case ("open out/x: permission denied").
std::string describeFileError(const FileError& e, std::string_view path);
// The description alone ("cannot allocate memory").
std::string describeErrno(int err);

}  // namespace io
