// ASCII letter case, the same under every locale: extensions, MIME types and
// host names compare this way. The C library's tolower follows the locale GTK
// sets from the desktop, where a byte of another letter may change too.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace platform
