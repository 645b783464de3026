/*
 * Splits paths at their last slash, after trailing slashes are dropped down to a single "/".
 * Because the root keeps its slash, each function can tell it from a relative name, which has
 * none.
 */
#include "platform/path.h"

namespace platform {

namespace {

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string folder_of(std::string_view path) {
  path = without_trailing_slashes(path);
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string name_of(std::string_view path) {
  path = without_trailing_slashes(path);
  const std::size_t slash = path.find_last_of('/');
  // For "/" the text after the slash would be empty, so the root is returned whole.
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string beside(std::string_view path, std::string_view name) {
  path = without_trailing_slashes(path);
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return std::string(name);
  // The slash is kept, so "/a" and "c" give "/c".
  return std::string(path.substr(0, slash + 1)) + std::string(name);
}

}  // namespace platform
