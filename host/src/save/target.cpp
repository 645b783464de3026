#include "save/target.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/drive.h"
#include "platform/fs.h"
#include "platform/mountinfo.h"

namespace save {
namespace {

// Absolute, no NUL, and every component after the root non-empty and neither
// "." nor "..": so no doubled or trailing slash and no bare root.
bool good_shape(const std::string& path, std::vector<std::string>& components) {
  if (path.empty() || path[0] != '/') return false;
  if (path.find('\0') != std::string::npos) return false;
  std::size_t start = 1;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    components.push_back(std::move(part));
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool is_absent(int code) { return code == ENOENT || code == ENOTDIR; }

}  // namespace

TargetCheck validate_target(const std::string& path, const platform::Fd* held) {
  std::vector<std::string> components;
  if (!good_shape(path, components)) return {kNotLocalPath, {}};

  // The root first, then each folder down to the parent, each read without
  // following a link at its end: a link, anything but a folder, or a folder
  // mount (a bind mount) on the way is refused before anything else is
  // asked of the path. A folder that cannot be read ends the walk; its
  // message comes after the drive rule, which then judges the deepest real
  // folder reached.
  std::string walked = "/", reached = "/";
  std::optional<std::string> unreadable;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) walked += (i > 1 ? "/" : "") + components[i - 1];
    auto meta = platform::lstat_path(walked);
    if (!meta) {
      unreadable = "Zielordner nicht zugänglich: " + meta.error().text();
      break;
    }
    if (meta.value().kind != platform::Meta::directory) return {kRedirectedFolder, {}};
    auto mounted = platform::is_folder_mount(walked);
    if (!mounted) {
      unreadable = "Zielordner nicht zugänglich: " + mounted.error().text();
      break;
    }
    if (mounted.value()) return {kRedirectedFolder, {}};
    reached = walked;
  }
  if (platform::drive_of(reached) != platform::Drive::local) return {kNotLocalDrive, {}};
  if (unreadable) return {*unreadable, {}};
  if (held) {
    auto same = platform::is_held_folder(*held, walked);  // the parent, where the walk ended
    if (!same) return {"Zielordner nicht zugänglich: " + same.error().text(), {}};
    if (!same.value()) return {kRedirectedFolder, {}};
  }

  auto meta = platform::lstat_path(path);
  if (!meta) {
    if (is_absent(meta.error().code)) return {std::nullopt, path};
    return {"Zieldatei nicht zugänglich: " + meta.error().text(), {}};
  }
  if (meta.value().kind != platform::Meta::regular || !platform::user_may_write(path, meta.value()))
    return {kNotWritableFile, {}};
  // A file mounted onto the target is a link by another name.
  auto mounted = platform::is_folder_mount(path);
  if (!mounted) return {"Zieldatei nicht zugänglich: " + mounted.error().text(), {}};
  if (mounted.value()) return {kNotWritableFile, {}};
  return {std::nullopt, path};
}

}  // namespace save
