#include "platform/access.h"

// Each wrapper asks the fault injection of the tests first (fault.h).
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>
#include <unistd.h>
#include <acl/libacl.h>
#include <sys/acl.h>

#include "platform/fault.h"

namespace platform {

using fault::injected;

namespace {

// The umask can only be read by setting it, which would let a file made on
// another thread meanwhile get the wrong mode: it is read once, before main
// starts any thread. The program never changes it.
const mode_t g_umask_at_start = [] {
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}();

}  // namespace

mode_t process_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
  return g_umask_at_start;  // a kernel before 4.7, or no /proc
}

namespace {

// A path for the object behind a descriptor, for the calls that take only a
// path (an O_PATH handle cannot be read from, but the link in /proc can be
// followed to what it holds).
std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool no_support(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// An acl_t, freed once.
struct Acl {
  acl_t acl = nullptr;
  explicit Acl(acl_t a) : acl(a) {}
  Acl(const Acl&) = delete;
  Acl& operator=(const Acl&) = delete;
  ~Acl() {
    if (acl) acl_free(acl);
  }
};

Status set_acl(int fd, acl_t acl) {
  if (int err = injected(fault::Op::acl)) return IoError::os("acl_set_fd", err);
  if (acl_set_fd(fd, acl) != 0) return IoError::os("acl_set_fd", errno);
  return ok();
}

// The replaced file's access ACL. A minimal one (the mode bits alone) is set
// too: it takes away any entry the new file was given by its folder's
// default ACL. Only a file system without ACLs is let off, and only for a
// minimal one.
Status copy_acl(int fd, const std::string& from) {
  Acl acl(acl_get_file(from.c_str(), ACL_TYPE_ACCESS));
  if (!acl.acl) return no_support(errno) ? ok() : IoError::os("acl_get_file", errno);
  const bool extended = acl_equiv_mode(acl.acl, nullptr) == 1;
  Status set = set_acl(fd, acl.acl);
  if (!set && !extended && no_support(set.error().code)) return ok();
  return set;
}

Status copy_user_xattrs(int fd, const std::string& from) {
  if (int err = injected(fault::Op::xattr)) return IoError::os("fsetxattr", err);
  std::vector<char> names;
  for (;;) {
    const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size < 0) return no_support(errno) ? ok() : IoError::os("listxattr", errno);
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return IoError::os("listxattr", errno);  // grew meanwhile: ask again
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (name.rfind("user.", 0) != 0) continue;
    ssize_t got = -1;
    for (;;) {
      const ssize_t size = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
      if (size < 0) break;
      value.resize(static_cast<std::size_t>(size));
      got = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
      if (got >= 0 || errno != ERANGE) break;  // ERANGE: grew meanwhile
    }
    if (got < 0 && errno == ENODATA) continue;  // removed meanwhile
    if (got < 0) return IoError::os("getxattr", errno);
    if (::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0)
      return IoError::os("fsetxattr", errno);
  }
  return ok();
}

// What creating the file with 0666 in a folder with a default ACL gives: the
// default ACL with the owner, the mask (the owning group without one) and
// the others each limited to read and write. The umask plays no part there.
// Our own creation with 0600 narrowed the mask to nothing. False when the
// folder has no default ACL.
Result<bool> take_default_acl(int fd, const Fd& folder) {
  Acl acl(acl_get_file(proc_path(folder.get()).c_str(), ACL_TYPE_DEFAULT));
  if (!acl.acl) return no_support(errno) ? Result<bool>(false) : Result<bool>(IoError::os("acl_get_file", errno));
  if (acl_entries(acl.acl) <= 0) return false;
  auto tags = [&](auto visit) {
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
      acl_tag_t tag;
      if (acl_get_tag_type(entry, &tag) == 0) visit(entry, tag);
    }
  };
  bool has_mask = false;
  tags([&](acl_entry_t, acl_tag_t tag) { has_mask = has_mask || tag == ACL_MASK; });
  tags([&](acl_entry_t entry, acl_tag_t tag) {
    acl_permset_t perms;
    if ((tag == ACL_USER_OBJ || tag == ACL_OTHER || tag == ACL_MASK || (tag == ACL_GROUP_OBJ && !has_mask)) &&
        acl_get_permset(entry, &perms) == 0)
      acl_delete_perm(perms, ACL_EXECUTE);
  });
  if (Status set = set_acl(fd, acl.acl); !set) return set.error();
  return true;
}

}  // namespace

Status take_access_of(int fd, const Fd& folder, const char* name) {
  Fd old(::openat(folder.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (old.valid() && ::fstat(old.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    // Owner and group before the bits: a change of owner clears set-id bits.
    // Only a privileged process may give a file away; a group the user is
    // in may still be kept.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    if (int err = injected(fault::Op::chmod)) return IoError::os("fchmod", err);
    if (::fchmod(fd, st.st_mode & 0777) != 0) return IoError::os("fchmod", errno);
    const std::string from = proc_path(old.get());
    if (Status acl = copy_acl(fd, from); !acl) return acl;
    return copy_user_xattrs(fd, from);
  }
  Result<bool> inherited = take_default_acl(fd, folder);
  if (!inherited) return inherited.error();
  if (inherited.value()) return ok();
  if (int err = injected(fault::Op::chmod)) return IoError::os("fchmod", err);
  if (::fchmod(fd, 0666 & ~process_umask()) != 0) return IoError::os("fchmod", errno);
  return ok();
}

}  // namespace platform
