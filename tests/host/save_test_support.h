// Shared pieces of the save-channel tests: a scratch folder, file helpers
// and a save dialog that answers what the test chose.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "framework/command.h"
#include "platform/fault.h"
#include "save/commands.h"
#include "save/testing.h"

namespace savetest {

using Bytes = fw::Bytes;

inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline fw::Body raw(std::string_view s) { return bytes(s); }
inline fw::Body empty_object() { return nlohmann::json::object(); }
inline fw::Body kind(std::string_view k) { return nlohmann::json{{"kind", k}}; }

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline long long file_size(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Every entry of a folder but "." and "..".
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Open descriptors of this process, to catch a leaked one.
inline std::size_t open_descriptors() { return entries("/proc/self/fd").size(); }

// A fresh folder per test, removed afterwards; the pending save and any armed
// fault are cleared on both ends so that tests cannot leak into each other.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::fault::clear();
    save::testing::reopen();
    save::discard_pending_save();
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bk-save-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The folder itself must not be reached through a link (e.g. /tmp -> /private/tmp).
    char* real = ::realpath(tmpl.c_str(), nullptr);
    dir = real;
    std::free(real);
  }
  void TearDown() override {
    platform::fault::clear();
    save::discard_pending_save();
    std::string cmd = "chmod -R u+w '" + dir + "' && rm -rf '" + dir + "'";
    (void)std::system(cmd.c_str());
  }

 public:
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

// Answers every show() with the same answer; can hold the caller inside the
// dialog until released.
class FakeDialog : public fw::SaveDialog {
 public:
  explicit FakeDialog(fw::SaveDialogAnswer a = {}) : answer(std::move(a)) {}
  static FakeDialog choosing(std::string path) { return FakeDialog(fw::SaveDialogAnswer{false, true, std::move(path)}); }

  fw::SaveDialogAnswer show(const std::string& label, const fw::SaveDialogRequest& request) override {
    std::unique_lock lock(mutex);
    ++shown;
    last_label = label;
    last = request;
    opened = true;
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
    if (throw_instead) throw std::runtime_error("no answer");
    return answer;
  }
  void wait_until_open() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return opened; });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }

  fw::SaveDialogAnswer answer;
  bool hold = false;
  bool throw_instead = false;
  int shown = 0;
  std::string last_label;
  fw::SaveDialogRequest last;

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
};

inline std::string error_of(const fw::Reply& r) { return r.ok ? std::string("<ok>") : r.error; }

}  // namespace savetest
