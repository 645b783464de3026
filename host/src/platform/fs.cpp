/*
 * Wraps the system's file calls so that failures come back as an IoError carrying errno, with Fd
 * owning the descriptors. Work goes either by path or by entry name under a folder handle from
 * open_folder. To replace a file durably, a caller creates a new one, fills it with write_all,
 * calls sync and only then renames it: the rename functions flush the folder, not the file's data.
 */
#include "platform/fs.h"

// The wrappers. Each asks the fault injection of the tests first (fault.h),
// which the shipped program answers with nothing armed (fault_off.cpp).
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/path.h"

namespace platform {

using fault::injected;

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test, moving an Fd onto itself would close the descriptor it is meant to keep.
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
  // O_EXCL makes the check and the creation one step: a name already taken, even by a dangling
  // link, fails with EEXIST.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return IoError::os("open", errno);
  return Fd(fd);
}

Result<Fd> open_folder(const std::string& path) {
  if (int err = injected(fault::Op::open_folder)) return IoError::os("open", err);
  // O_PATH with O_NOFOLLOW alone would give a handle on a link itself; O_DIRECTORY makes that case
  // fail. O_PATH also needs no read permission on the folder.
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
    // Asked before the write fault, so a hook that runs here can still arm a failure for this very
    // write. With a limit of 4, ten bytes go out as 4, 4 and 2.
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
      // Nothing was written, so data and n are unchanged and the same range is tried again. An
      // injected EINTR is spent by then, so the retry can succeed.
      if (errno == EINTR) continue;
      return IoError::os("write", errno);
    }
    // Going on would loop forever, as n would not shrink. There is no errno to report, hence the
    // error with its own text.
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

// The folder flush after a rename; a failure is not reported, since the
// rename has taken effect by then.
void sync_folder(int folder) {
  if (injected(fault::Op::fsync_dir)) return;
  // Takes ownership of the descriptor the caller opened. A failed open arrives as -1, and the
  // flush is skipped.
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
  // An inode number is unique only within its device, so both must match. The held handle keeps
  // the inode from being reused for another folder meanwhile.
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
  // A dangling link therefore succeeds as a symlink instead of failing with ENOENT.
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
  // The kernel lets root write whatever the mode bits say, so the read-only marker has to be
  // tested separately.
  if ((meta.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  // AT_EACCESS checks the effective user, as an open would; plain access checks the real one. Any
  // failure, including a missing file, counts as not writable.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

Result<std::vector<std::uint8_t>> read_file(const std::string& path, std::uint64_t max_bytes) {
  // Non-blocking so that a named pipe or a device cannot hold the open.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return IoError::os("open", errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return IoError::os("fstat", errno);
  if (S_ISDIR(st.st_mode)) return IoError::os("fstat", EISDIR);
  // Checked on the open descriptor, so the object tested is the one read, even if the path is
  // replaced meanwhile.
  if (!S_ISREG(st.st_mode)) return IoError::os("fstat", EINVAL);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return IoError::os("fstat", EFBIG);
  // One byte of room past the size tells a file that grew while read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  std::size_t have = 0;
  for (;;) {
    // Full means the file outgrew its reported size. With a size of 10 and a limit of 12, the
    // buffer starts at 11 and grows to 13; filling all 13 gives EFBIG. Since have is at most
    // max_bytes at the resize, the buffer gains at least one byte, and read is never asked for
    // zero bytes, which would look like the end of the file.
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
  // Drops the spare room, and also fits the result to a file that shrank after its size was taken.
  bytes.resize(have);
  return bytes;
}

}  // namespace platform
