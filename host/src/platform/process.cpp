#include "platform/process.h"

// The clock asks the fault injection of the tests first (fault.h).
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <unistd.h>

#include "platform/fault.h"

namespace platform {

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
