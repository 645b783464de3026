// The process's mount table, /proc/self/mountinfo: one parser for each
// question asked of it, and whether a path is where a folder is mounted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

// One line of /proc/self/mountinfo, its escapes (\040 and the like) undone.
struct MountEntry {
  std::uint64_t id = 0;
  std::string root;         // the folder of its file system that the mount shows
  std::string mount_point;
  std::string fs_type;
  std::string super_options;
  std::string device;       // "major:minor", as st_dev names the file system
};
std::optional<MountEntry> parse_mountinfo_line(std::string_view line);

// The process's mounts in the table's order; a line that does not parse is left out.
std::vector<MountEntry> read_mountinfo();

// Whether a mount shows only a folder of its file system, as a bind mount
// does: the closest Linux match of a junction or a folder mount point. A
// whole file system mounted anywhere (a separate /home, a USB stick) does
// not, nor does a btrfs subvolume mounted whole (as / and /home often are).
bool shows_a_folder_only(const MountEntry& mount);

// Whether the path itself (not what a link at its end names) is where such a
// mount is attached. The process's root is never counted: every path starts
// there, so it cannot lead anywhere else.
Result<bool> is_folder_mount(const std::string& path);

}  // namespace platform
