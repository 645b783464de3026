// Errors of the file work: an operating-system error (the call that failed and
// its errno) or an error the host raises itself, each with the text the user sees.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace platform {

struct IoError {
  std::string call;     // e.g. "open", "write"; for diagnostics in tests
  int code = 0;         // errno; 0 for an error of our own
  std::string message;  // our own text when code is 0

  static IoError os(std::string call, int code) { return IoError{std::move(call), code, {}}; }
  static IoError own(std::string call, std::string message) { return IoError{std::move(call), 0, std::move(message)}; }

  // The system's message for the code, trailing white space removed, then
  // " (os error <code>)"; for an error of our own, its message.
  std::string text() const;
};

// The system's message for an errno, without trailing white space.
std::string system_message(int code);

// A value or the error that kept it from being made. Dropping one unread
// would lose the error: the compiler says so.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(IoError error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const IoError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, IoError> v_;
};

struct Done {};
using Status = Result<Done>;
inline Status ok() { return Done{}; }

}  // namespace platform
