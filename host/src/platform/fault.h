// Fault injection for tests: makes chosen calls of the platform layer fail
// with a chosen errno. Nothing is armed unless a test arms it. Each program
// links one of two definitions: fault_on.cpp (the host tests) or
// fault_off.cpp (the shipped program, the automation program and the
// benchmarks), where nothing can be armed and the arming calls do not exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>

namespace platform::fault {

// open_folder stays last: the table of armed faults is sized by it.
enum class Op { create, write, fsync, rename, fsync_dir, unlink, lstat, statfs, read, chmod, acl, xattr, open_folder };

// The (skip + 1)-th following call of op fails with err, without doing its work.
void fail(Op op, int err, unsigned skip = 0);
// Every write accepts at most max_bytes; 0 makes write accept nothing.
void limit_writes(std::size_t max_bytes);
// statfs reports this file-system type.
void set_fs_type(std::uint64_t f_type);
// The real-time clock reads this.
void set_clock(std::int64_t sec, long nsec);
// Runs before every write call (e.g. to hold a write in progress).
void on_write(std::function<void()> hook);
// Disarms everything.
void clear();

// ---- What the wrappers ask (platform layer only) ----

// The errno an armed fault makes this call of op fail with, or 0.
int injected(Op op);
// Before a write of `want` bytes: runs the write hook, then returns how many
// bytes the write may take.
std::size_t write_allowance(std::size_t want);
// The file-system type statfs is to report, or nothing.
std::optional<std::uint64_t> fs_type();
// The time the real-time clock is to read, or nothing.
std::optional<timespec> clock();

}  // namespace platform::fault
