/*
 * Decides from the kernel's mount table whether a path is where part of a file system is attached.
 * Each line is split at spaces first, and only then are root and mount point unescaped, so an
 * escaped space cannot break a field in two. is_folder_mount asks statx before the table, since
 * that alone can rule a path out; otherwise it picks one entry and judges it by its root.
 */
#include "platform/mountinfo.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace platform {

namespace {

// mountinfo writes a space, tab, line feed and backslash as \ and three octal digits.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      // A first digit of at most 3 keeps the value within a byte: \040 gives 0 * 64 + 4 * 8 + 0 =
      // 32, a space. Anything else stays as written.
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

// The views point into the line's text and must not outlive it.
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
  // Six fixed fields come first, so the search for the separator starts at index 6; three more
  // fields must follow it.
  std::size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  if (f.size() < 7 || dash + 3 >= f.size()) return std::nullopt;
  MountEntry m;
  for (char c : f[0]) {
    if (c < '0' || c > '9') return std::nullopt;
    m.id = m.id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  m.device = std::string(f[2]);
  m.root = unescape(f[3]);
  m.mount_point = unescape(f[4]);
  m.fs_type = std::string(f[dash + 1]);
  m.super_options = std::string(f[dash + 3]);
  if (m.root.empty() || m.root[0] != '/' || m.mount_point.empty() || m.mount_point[0] != '/') return std::nullopt;
  return m;
}

std::vector<MountEntry> read_mountinfo() {
  std::ifstream in("/proc/self/mountinfo");
  std::vector<MountEntry> mounts;
  std::string line;
  while (std::getline(in, line))
    if (std::optional<MountEntry> m = parse_mountinfo_line(line)) mounts.push_back(std::move(*m));
  return mounts;
}

bool shows_a_folder_only(const MountEntry& mount) {
  if (mount.root == "/") return false;
  if (mount.fs_type == "btrfs") {
    // The subvolume a btrfs mount was made of is the root of what it shows.
    std::string_view options = mount.super_options;
    while (!options.empty()) {
      const std::size_t comma = std::min(options.find(','), options.size());
      const std::string_view option = options.substr(0, comma);
      // With root "/@home" and options "rw,subvolid=256,subvol=/@home", the third option matches
      // and the mount counts as whole.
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
  std::optional<MountEntry> found;
  for (MountEntry& m : read_mountinfo())
    // Without the mount's id, the last mount on this path is the one in sight.
    if (knows_id ? m.id == sx.stx_mnt_id : m.mount_point == path) found = std::move(m);
  // An id also matches for a path deeper inside the mount, so the mount point must equal the path,
  // character for character.
  return found && found->mount_point == path && shows_a_folder_only(*found);
}

}  // namespace platform
