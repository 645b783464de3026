// The host tests' fault injection. Never part of the shipped program.
#include "platform/fault.h"

#include <array>
#include <atomic>
#include <mutex>

namespace platform::fault {

namespace {

// One slot per Op: arming the same Op again replaces its skip count and errno.
struct Armed {
  bool active = false;
  unsigned skip = 0;
  int err = 0;
};

// The mutex guards every field below it. An armed call fault is spent when it fires; the write
// limit, file-system type, clock and hook stay until replaced or cleared.
struct Faults {
  std::mutex mutex;
  std::array<Armed, static_cast<std::size_t>(Op::open_folder) + 1> ops{};
  std::optional<std::size_t> write_limit;
  std::optional<std::uint64_t> fs_type;
  std::optional<timespec> clock;
  std::function<void()> write_hook;
};

// Unarmed, a wrapper pays one load and takes no lock.
std::atomic<bool> g_armed{false};

// Built on first use, so arming works even while other static objects are still being constructed.
Faults& faults() {
  static Faults f;
  return f;
}

bool armed() { return g_armed.load(std::memory_order_acquire); }

// Arms under the lock.
template <class F>
void arm(F&& change) {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  change(f);
  // Set after the change and still under the lock, so a wrapper that sees the flag then waits for
  // the mutex and finds the settings complete.
  g_armed.store(true, std::memory_order_release);
}

}  // namespace

void fail(Op op, int err, unsigned skip) {
  arm([&](Faults& f) { f.ops[static_cast<std::size_t>(op)] = Armed{true, skip, err}; });
}
void limit_writes(std::size_t max_bytes) {
  arm([&](Faults& f) { f.write_limit = max_bytes; });
}
void set_fs_type(std::uint64_t f_type) {
  arm([&](Faults& f) { f.fs_type = f_type; });
}
void set_clock(std::int64_t sec, long nsec) {
  arm([&](Faults& f) { f.clock = timespec{static_cast<time_t>(sec), nsec}; });
}
void on_write(std::function<void()> hook) {
  arm([&](Faults& f) { f.write_hook = std::move(hook); });
}
void clear() {
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  g_armed.store(false, std::memory_order_release);
  f.ops = {};
  f.write_limit.reset();
  f.fs_type.reset();
  f.clock.reset();
  f.write_hook = nullptr;
}

int injected(Op op) {
  if (!armed()) return 0;
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  Armed& a = f.ops[static_cast<std::size_t>(op)];
  if (!a.active) return 0;
  // With skip = 2 the first two calls count down 2, 1, 0 and work normally, the third fails, and
  // the fourth works again because the slot is spent.
  if (a.skip > 0) {
    --a.skip;
    return 0;
  }
  a.active = false;
  return a.err;
}

std::size_t write_allowance(std::size_t want) {
  if (!armed()) return want;
  std::function<void()> hook;
  {
    Faults& f = faults();
    std::lock_guard lock(f.mutex);
    // Copied so that it can run without the mutex, which is not recursive: a hook may itself call
    // fail or clear. A clear on another thread does not stop a copy already taken.
    hook = f.write_hook;
    if (f.write_limit && *f.write_limit < want) want = *f.write_limit;
  }
  // Outside the lock: a hook may hold the write for as long as a test needs.
  if (hook) hook();
  return want;
}

std::optional<std::uint64_t> fs_type() {
  if (!armed()) return std::nullopt;
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  return f.fs_type;
}

std::optional<timespec> clock() {
  if (!armed()) return std::nullopt;
  Faults& f = faults();
  std::lock_guard lock(f.mutex);
  return f.clock;
}

}  // namespace platform::fault
