// What kind of drive holds a folder, by its file system's type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class Drive { local, remote, optical, unknown };
// What kind of drive holds a folder: its nearest existing ancestor is asked,
// so that a missing folder on the way is reported by the folder walk instead.
Drive drive_of(const std::string& folder);
// The classification behind drive_of: a statfs f_type and, for FUSE, the
// mount's type from mountinfo ("fuseblk", "fuse.sshfs", ...).
Drive classify_fs(std::uint64_t f_type, std::string_view fuse_type);

}  // namespace platform
