// The file calls of the save channel and the drop read, in POSIX form:
// descriptors, creating, writing, renaming, removing and reading files.
// Every failing call returns the call's name and its errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <sys/types.h>

#include "platform/error.h"

namespace platform {

// An owned file descriptor, closed exactly once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() noexcept;
  // Closes the descriptor if held. The result of close is not examined: the
  // descriptor is gone either way and retrying could close someone else's.
  void reset() noexcept;

 private:
  int fd_ = -1;
};

// Creates a new file for writing, readable by its owner only (0600), so that
// nothing half-written is readable by others, not even when left behind.
// Never opens an existing file and never follows a link at the end of the path.
Result<Fd> create_new(const std::string& path);

// A handle on a folder for the *_in calls below, not for reading it. It keeps
// naming the folder when the folder is renamed or moved. Refuses a link at the
// end of the path and anything that is not a folder.
Result<Fd> open_folder(const std::string& path);

// create_new for the entry name (no slash) in the folder.
Result<Fd> create_new_in(const Fd& folder, const char* name);

// remove_file for the entry name (no slash) in the folder.
Status remove_file_in(const Fd& folder, const char* name);

// Writes all n bytes: a short write goes on with the rest, an interrupted one
// is repeated, a write that takes nothing is an error of its own.
Status write_all(int fd, const std::uint8_t* data, std::size_t n);

// Flushes the file's data and metadata to the disk.
Status sync(int fd);

// Starts writing the range to the disk without waiting for it, so that the
// final sync has little left to do. Advisory: a failure shows at sync.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

// Renames from over to (replacing a file there), then flushes the folder so
// that the rename itself is durable. A failed folder flush is not reported:
// the rename has taken effect by then.
Status rename_replace(const std::string& from, const std::string& to);
// rename_replace from one entry name to another (no slash) of the folder:
// moves exactly that file and replaces exactly that entry, even when the
// folder has been renamed or moved and another folder or a link has taken its
// path meanwhile. Nothing is looked up by path.
Status rename_replace_in(const Fd& folder, const char* name, const char* to_name);

// Whether the folder that `path` names now (a link followed) is the held one,
// by device and inode.
Result<bool> is_held_folder(const Fd& folder, const std::string& path);

// Deletes a file (not a folder). POSIX ignores the file's own mode here.
Status remove_file(const std::string& path);

struct Meta {
  enum Kind { regular, directory, symlink, other } kind = other;
  mode_t mode = 0;
};
// The metadata of the path itself, not of what a link at its end names.
Result<Meta> lstat_path(const std::string& path);

// Whether a plain file may be written: it carries at least one write bit (the
// file's own read-only marker, which even root respects here) and the kernel
// grants write access to the effective user (groups, ACLs, read-only mounts).
bool user_may_write(const std::string& path, const Meta& meta);

// The whole content of a plain file of at most max_bytes, through one
// descriptor. A folder (EISDIR), anything else that is not a plain file
// (EINVAL, never waiting on a pipe or device) and a file larger than the
// limit (EFBIG, by its size before a byte is read, or when it grows past the
// limit while read) are refused. A link at the end of the path is followed.
Result<std::vector<std::uint8_t>> read_file(const std::string& path, std::uint64_t max_bytes);

}  // namespace platform
