#pragma once
// Access ACLs of test files through libacl, in the short text form
// ("u::rw-,u:4321:r--,g::r--,m::r--,o::---").
#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>
#include <string>

namespace testsupport {

// Sets the file's access ACL; 0 or the errno (EOPNOTSUPP: the file system
// keeps no ACLs).
inline int setAccessAcl(const std::string& path, const char* text) {
    acl_t acl = ::acl_from_text(text);
    if (acl == nullptr) return errno;
    const int err = ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0 ? 0 : errno;
    ::acl_free(acl);
    return err;
}

// The file's access ACL with numeric ids, entries joined by commas; the
// three entries of the permission bits alone when it has no other.
inline std::string accessAclText(const std::string& path) {
    acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) return {};
    char* text = ::acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    std::string result = text != nullptr ? text : "";
    ::acl_free(text);
    ::acl_free(acl);
    return result;
}

}  // namespace testsupport
