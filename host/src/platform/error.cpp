#include "platform/error.h"

#include <cstring>

namespace platform {
namespace {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer);
// overloads pick whichever the C library declares.
[[maybe_unused]] const char* pick(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* pick(int xsi_result, const char* buffer) { return xsi_result == 0 ? buffer : nullptr; }

}  // namespace

std::string system_message(int code) {
  char buffer[256] = {0};
  const char* text = pick(strerror_r(code, buffer, sizeof buffer), buffer);
  std::string s = text ? text : "Unknown error " + std::to_string(code);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string IoError::text() const {
  if (code == 0) return message;
  return system_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace platform
