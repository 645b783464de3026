// A path's folder and name, from its text alone: nothing is asked of the
// file system. Trailing slashes are set aside ("/a/b/" is "/a/b").
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The folder the last part lies in: "/a/b" gives "/a", "/a" gives "/",
// "a" gives ".", and the root is its own folder.
std::string folder_of(std::string_view path);

// The last part: "/a/b" gives "b", "a" gives "a", and "/" gives "/".
std::string name_of(std::string_view path);

// The path of `name` in the folder of `path`: "/a/b" and "c" give "/a/c".
std::string beside(std::string_view path, std::string_view name);

}  // namespace platform
