#include "platform/fs.h"

// The wrappers. Each asks the fault injection of the tests first (fault.h),
// which the shipped program answers with nothing armed (fault_off.cpp).
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <sys/sysmacros.h>
#include <vector>
#include <unistd.h>
#include <acl/libacl.h>
#include <sys/acl.h>

#include "platform/fault.h"
#include "platform/path.h"

namespace platform {

using fault::injected;

// ---- descriptors and files ---------------------------------------------------

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() noexcept {
  if (fd_ >= 0) {
    // Linux frees the descriptor even when close reports EINTR; never retry.
    ::close(fd_);
    fd_ = -1;
  }
}

Result<Fd> create_new(const std::string& path) {
  if (int err = injected(fault::Op::create)) return IoError::os("open", err);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return IoError::os("open", errno);
  return Fd(fd);
}

Result<Fd> open_folder(const std::string& path) {
  if (int err = injected(fault::Op::open_folder)) return IoError::os("open", err);
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return IoError::os("open", errno);
  return Fd(fd);
}

Result<Fd> create_new_in(const Fd& folder, const char* name) {
  if (int err = injected(fault::Op::create)) return IoError::os("open", err);
  int fd = ::openat(folder.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return IoError::os("open", errno);
  return Fd(fd);
}

Status remove_file_in(const Fd& folder, const char* name) {
  if (int err = injected(fault::Op::unlink)) return IoError::os("unlink", err);
  if (::unlinkat(folder.get(), name, 0) != 0) return IoError::os("unlink", errno);
  return ok();
}

Status write_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const std::size_t want = fault::write_allowance(n);
    const int err = injected(fault::Op::write);
    ssize_t got;
    if (err) {
      got = -1;
      errno = err;
    } else if (want == 0) {
      got = 0;
    } else {
      got = ::write(fd, data, want);
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      return IoError::os("write", errno);
    }
    if (got == 0) return IoError::own("write", "failed to write whole buffer");
    data += got;
    n -= static_cast<std::size_t>(got);
  }
  return ok();
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

Status sync(int fd) {
  if (int err = injected(fault::Op::fsync)) return IoError::os("fsync", err);
  if (::fsync(fd) != 0) return IoError::os("fsync", errno);
  return ok();
}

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

namespace {

// The folder flush after a rename; a failure is not reported, since the
// rename has taken effect by then.
void sync_folder(int folder) {
  if (injected(fault::Op::fsync_dir)) return;
  Fd dir(folder);
  if (dir.valid()) ::fsync(dir.get());
}

}  // namespace

Status rename_replace(const std::string& from, const std::string& to) {
  if (int err = injected(fault::Op::rename)) return IoError::os("rename", err);
  if (::rename(from.c_str(), to.c_str()) != 0) return IoError::os("rename", errno);
  sync_folder(::open(folder_of(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return ok();
}

Status rename_replace_in(const Fd& folder, const char* name, const char* to_name) {
  if (int err = injected(fault::Op::rename)) return IoError::os("rename", err);
  if (::renameat(folder.get(), name, folder.get(), to_name) != 0) return IoError::os("rename", errno);
  // The held handle only names the folder; flushing needs one opened for reading.
  sync_folder(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return ok();
}

Result<bool> is_held_folder(const Fd& folder, const std::string& path) {
  struct stat held {}, now {};
  if (::fstat(folder.get(), &held) != 0) return IoError::os("fstat", errno);
  if (::stat(path.c_str(), &now) != 0) return IoError::os("stat", errno);
  return held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

Status remove_file(const std::string& path) {
  if (int err = injected(fault::Op::unlink)) return IoError::os("unlink", err);
  if (::unlink(path.c_str()) != 0) return IoError::os("unlink", errno);
  return ok();
}

Result<Meta> lstat_path(const std::string& path) {
  if (int err = injected(fault::Op::lstat)) return IoError::os("lstat", err);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return IoError::os("lstat", errno);
  Meta m;
  m.mode = st.st_mode;
  if (S_ISREG(st.st_mode)) m.kind = Meta::regular;
  else if (S_ISDIR(st.st_mode)) m.kind = Meta::directory;
  else if (S_ISLNK(st.st_mode)) m.kind = Meta::symlink;
  else m.kind = Meta::other;
  return m;
}

bool user_may_write(const std::string& path, const Meta& meta) {
  if ((meta.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

Result<std::vector<std::uint8_t>> read_file(const std::string& path, std::uint64_t max_bytes) {
  // Non-blocking so that a named pipe or a device cannot hold the open.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return IoError::os("open", errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return IoError::os("fstat", errno);
  if (S_ISDIR(st.st_mode)) return IoError::os("fstat", EISDIR);
  if (!S_ISREG(st.st_mode)) return IoError::os("fstat", EINVAL);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return IoError::os("fstat", EFBIG);
  // One byte of room past the size tells a file that grew while read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (have > max_bytes) return IoError::os("read", EFBIG);
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes + 1, have + (1 << 16))));
    }
    if (int err = injected(fault::Op::read)) return IoError::os("read", err);
    const ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return IoError::os("read", errno);
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > max_bytes) return IoError::os("read", EFBIG);
  bytes.resize(have);
  return bytes;
}

// ---- mounts -------------------------------------------------------------------

namespace {

// mountinfo writes a space, tab, line feed and backslash as \ and three octal digits.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

}  // namespace

std::optional<MountEntry> parse_mountinfo_line(std::string_view line) {
  // id parent major:minor root mount-point options [optional fields...] - type source super-options
  const std::vector<std::string_view> f = fields_of(line);
  std::size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  if (f.size() < 7 || dash + 3 >= f.size()) return std::nullopt;
  MountEntry m;
  for (char c : f[0]) {
    if (c < '0' || c > '9') return std::nullopt;
    m.id = m.id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  m.root = unescape(f[3]);
  m.mount_point = unescape(f[4]);
  m.fs_type = std::string(f[dash + 1]);
  m.super_options = std::string(f[dash + 3]);
  if (m.root.empty() || m.root[0] != '/' || m.mount_point.empty() || m.mount_point[0] != '/') return std::nullopt;
  return m;
}

bool shows_a_folder_only(const MountEntry& mount) {
  if (mount.root == "/") return false;
  if (mount.fs_type == "btrfs") {
    // The subvolume a btrfs mount was made of is the root of what it shows.
    std::string_view options = mount.super_options;
    while (!options.empty()) {
      const std::size_t comma = std::min(options.find(','), options.size());
      const std::string_view option = options.substr(0, comma);
      if (option.substr(0, 7) == "subvol=" && unescape(option.substr(7)) == mount.root) return false;
      options.remove_prefix(std::min(comma + 1, options.size()));
    }
  }
  return true;
}

Result<bool> is_folder_mount(const std::string& path) {
  if (path == "/") return false;
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0)
    return IoError::os("statx", errno);
  const bool knows_roots = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  if (knows_roots && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0) return false;
  const bool knows_id = (sx.stx_mask & STATX_MNT_ID) != 0;
  std::ifstream in("/proc/self/mountinfo");
  std::optional<MountEntry> found;
  std::string line;
  while (std::getline(in, line)) {
    std::optional<MountEntry> m = parse_mountinfo_line(line);
    if (!m) continue;
    // Without the mount's id, the last mount on this path is the one in sight.
    if (knows_id ? m->id == sx.stx_mnt_id : m->mount_point == path) found = std::move(m);
  }
  return found && found->mount_point == path && shows_a_folder_only(*found);
}

// ---- drive kind --------------------------------------------------------------

namespace {

// The mount type of the device in /proc/self/mountinfo ("" if not found).
std::string mount_type_of(dev_t dev) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno;
    fields >> id >> parent >> devno;
    if (devno != want) continue;
    auto sep = line.find(" - ");
    if (sep == std::string::npos) continue;
    std::istringstream rest(line.substr(sep + 3));
    std::string type;
    rest >> type;
    return type;
  }
  return {};
}

}  // namespace

Drive classify_fs(std::uint64_t f_type, std::string_view fuse_type) {
  switch (f_type) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x2FC12FC1:  // zfs
    case 0xCA451A4E:  // bcachefs
    case 0xF2F52010:  // f2fs
    case 0x3153464A:  // jfs
    case 0x52654973:  // reiserfs
    case 0x3434:      // nilfs2
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x794C7630:  // overlayfs
    case 0xF15F:      // ecryptfs
    case 0x4D44:      // vfat, msdos (USB sticks, SD cards)
    case 0x2011BAB0:  // exfat
    case 0x5346544E:  // ntfs (the old in-kernel driver)
    case 0x7366746E:  // ntfs3, the kernel's NTFS driver since 5.15 (Windows-formatted USB disks)
    case 0x482B:      // hfsplus
    case 0x4244:      // hfs
      return Drive::local;
    case 0x6969:      // nfs
    case 0x517B:      // smb
    case 0xFF534D42:  // cifs
    case 0xFE534D42:  // smb2
    case 0x01021997:  // 9p
    case 0x00C36400:  // ceph
    case 0x73757245:  // coda
    case 0x5346414F:  // afs
    case 0x6B414653:  // kafs
    case 0x564C:      // ncp
      return Drive::remote;
    case 0x9660:      // iso9660
    case 0x15013346:  // udf
      return Drive::optical;
    case 0x65735546: {  // fuse: only the mount type tells where the data lives
      // The rule: "fuseblk" sits on a local block device (ntfs-3g,
      // exfat-fuse). "fuse.<subtype>" is decided by the subtype alone, which
      // names the program behind the mount: the ones listed keep their data
      // on a local device or folder, every other one (sshfs, rclone,
      // gvfsd-fuse, s3fs, ...) counts as remote. The plain "fuse" comes from
      // a program that names no subtype; nothing says its data is remote, so
      // it is taken as local rather than refused on a guess.
      if (fuse_type == "fuseblk" || fuse_type == "fuse") return Drive::local;
      static constexpr std::string_view local_subtypes[] = {
          "fusefat", "fuse2fs", "gocryptfs", "encfs", "cryfs", "securefs", "bindfs", "mergerfs"};
      constexpr std::string_view prefix = "fuse.";
      if (fuse_type.substr(0, prefix.size()) == prefix)
        for (auto t : local_subtypes)
          if (fuse_type.substr(prefix.size()) == t) return Drive::local;
      return Drive::remote;
    }
    default:
      return Drive::unknown;
  }
}

Drive drive_of(const std::string& folder) {
  std::string at = folder.empty() ? "/" : folder;
  for (;;) {
    struct statfs fs {};
    int err = injected(fault::Op::statfs);
    if (err == 0 && ::statfs(at.c_str(), &fs) == 0) {
      const std::uint64_t type =
          fault::fs_type().value_or(static_cast<std::uint64_t>(static_cast<unsigned long>(fs.f_type)));
      std::string fuse_type;
      if (type == 0x65735546) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) fuse_type = mount_type_of(st.st_dev);
      }
      return classify_fs(type, fuse_type);
    }
    if (at == "/" || err != 0) return Drive::unknown;
    at = folder_of(at);
  }
}

// ---- process and clock ---------------------------------------------------------

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

namespace {

// A folder being listed, closed on every way out.
using DirStream = std::unique_ptr<DIR, int (*)(DIR*)>;
DirStream open_dir(const char* path) { return DirStream(::opendir(path), ::closedir); }

}  // namespace

bool child_process_running() {
  const DirStream tasks = open_dir("/proc/self/task");
  if (!tasks) return false;
  bool running = false;
  while (dirent* task = ::readdir(tasks.get())) {
    if (task->d_name[0] == '.') continue;
    std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
    std::string pid;
    while (!running && children >> pid) {
      std::ifstream stat("/proc/" + pid + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;  // gone meanwhile
      const auto close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z') running = true;
    }
    if (running) break;
  }
  return running;
}

bool has_render_node() {
  const DirStream dri = open_dir("/dev/dri");
  if (!dri) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dri.get()))
    if (std::string_view(entry->d_name).substr(0, 7) == "renderD") found = true;
  return found;
}

std::string realtime_ns_text() {
  timespec now{};
  if (std::optional<timespec> fixed = fault::clock()) now = *fixed;
  else ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return "0";
  // 128 bits: the count passes 2^64 in the year 2554. The clock is taken in
  // units of 100 ns, as the name has always been counted.
  __extension__ using u128 = unsigned __int128;
  u128 ns = (static_cast<u128>(now.tv_sec) * 10000000u + static_cast<u128>(now.tv_nsec) / 100u) * 100u;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(ns % 10)));
    ns /= 10;
  } while (ns != 0);
  return digits;
}

}  // namespace platform
