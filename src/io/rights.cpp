// Whose rights the tree is read with: a run as root takes those of the
// tree's owner on the threads that read it.
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "io/io.h"

namespace io {
namespace {

// The rights the calling thread reads the tree with now; null: its own.
thread_local const TreeRights* current = nullptr;

// The supplementary groups of the calling thread alone: glibc's setgroups
// sets them for every thread of the process, the system call for the
// caller only.
bool setThreadGroups(const std::vector<gid_t>& groups) {
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// setfsuid and setfsgid report the previous value, never a failure: an id
// is taken only if asking again (with an id that cannot be set) gives it.
bool setThreadRights(const UserRights& r) {
    if (!setThreadGroups(r.groups)) return false;
    ::setfsgid(r.gid);
    ::setfsuid(r.uid);
    return ::setfsgid(static_cast<gid_t>(-1)) == static_cast<int>(r.gid) &&
           ::setfsuid(static_cast<uid_t>(-1)) == static_cast<int>(r.uid);
}

// The user's group and supplementary groups from the user data base.
void fillGroups(UserRights& r) {
    std::vector<char> text(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(r.uid, &entry, text.data(), text.size(), &found) == ERANGE && text.size() < (1u << 20))
        text.resize(text.size() * 2);
    if (found == nullptr) {
        // A user the system does not know has no group it could read by.
        r.gid = kNoGroup;
        r.groups.assign(1, kNoGroup);
        return;
    }
    r.gid = found->pw_gid;
    int count = 32;
    r.groups.resize(static_cast<std::size_t>(count));
    while (::getgrouplist(found->pw_name, found->pw_gid, r.groups.data(), &count) < 0) {
        r.groups.resize(static_cast<std::size_t>(count) + 32);
        count = static_cast<int>(r.groups.size());
    }
    r.groups.resize(static_cast<std::size_t>(count));
}

}  // namespace

TreeRights treeOwnerRights(const std::string& path) {
    TreeRights rights;
    if (::geteuid() != 0) return rights;
    // The path as given names the link, not its target: "site/" would be
    // followed, "site" is not.
    std::string own = path;
    while (own.size() > 1 && own.back() == '/') own.pop_back();
    struct stat st;
    if (::lstat(own.c_str(), &st) != 0 || st.st_uid == 0) return rights;
    rights.owner.uid = st.st_uid;
    fillGroups(rights.owner);
    rights.own.uid = ::geteuid();
    rights.own.gid = ::getegid();
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        rights.own.groups.resize(static_cast<std::size_t>(count));
        rights.own.groups.resize(static_cast<std::size_t>(std::max(0, ::getgroups(count, rights.own.groups.data()))));
    }
    rights.active = true;
    return rights;
}

AsTreeOwner::AsTreeOwner(const TreeRights& rights) {
    if (!rights.active) return;
    rights_ = &rights;
    outer_ = current;
    ok_ = setThreadRights(rights.owner);
    current = rights_;
}

AsTreeOwner::~AsTreeOwner() {
    if (rights_ == nullptr) return;
    current = outer_;
    // The process's own rights come back as they were taken; root may
    // always set them.
    setThreadRights(outer_ != nullptr ? outer_->owner : rights_->own);
}

AsRunUser::AsRunUser() : rights_(current) {
    if (rights_ != nullptr) setThreadRights(rights_->own);
}

AsRunUser::~AsRunUser() {
    if (rights_ != nullptr) setThreadRights(rights_->owner);
}

}  // namespace io
