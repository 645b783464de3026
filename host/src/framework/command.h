// One command call of the page as the framework hands it to the application.
// The only framework header that application code (router, save commands) includes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace fw {

// The longest request body the framework buffers: the largest block a command
// takes. Reading stops one byte past it. A longer JSON body is refused as a
// whole; a longer raw body reaches the command cut to kMaxBodyBytes + 1
// bytes: enough to be refused as too long, never enough to pass for a
// complete one, and never more memory than that.
inline constexpr std::size_t kMaxBodyBytes = 67'108'864;

// An allocator whose new elements are left uninitialised (default- rather
// than value-initialised): a raw body is read straight into a buffer of its
// declared length, and zeroing up to 64 MiB first would cost about what the
// one-step read saves.
template <class T>
struct Uninitialised : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <class U>
  struct rebind {
    using other = Uninitialised<U>;
  };
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The bytes of a raw body.
using Bytes = std::vector<std::uint8_t, Uninitialised<std::uint8_t>>;

// The request as the page sent it: a JSON value (an argument record; no
// argument arrives as the empty object) or the raw bytes of a byte array.
using Body = std::variant<nlohmann::json, Bytes>;

// What a command answers: a JSON value, raw bytes (the page gets them as a
// byte array), or a rejection carrying one text.
struct Reply {
  bool ok = true;
  nlohmann::json value;  // the reply when ok and not binary
  std::string error;     // the rejection text when not ok
  bool binary = false;
  std::vector<std::uint8_t> bytes;  // the reply when ok and binary
  // Released once the engine has let go of `bytes` (or the reply is
  // dropped unsent): a command can bound what its replies hold in flight.
  std::shared_ptr<void> held_while_sent;

  static Reply value_of(nlohmann::json v) { return Reply{true, std::move(v), {}, false, {}, {}}; }
  static Reply bytes_of(std::vector<std::uint8_t> b, std::shared_ptr<void> hold = {}) {
    return Reply{true, nullptr, {}, true, std::move(b), std::move(hold)};
  }
  static Reply reject(std::string text) { return Reply{false, nullptr, std::move(text), false, {}, {}}; }
};

// One entry of a drop that another program made on a window: a local file,
// by its absolute path, or anything else the drop carried (a web link, a
// file of another computer, text), by a short name the user knows it by.
struct DroppedItem {
  std::string path;  // empty when the entry is not a local file
  std::string name;  // of an entry that is not a local file
};

// The native save dialog, as a command sees it. `show` may be called from a
// worker thread; it blocks that thread until the user answers, while the
// dialog itself runs on the main thread. A cancelled answer means the user
// cancelled; a dialog that goes away without an answer (its window closed or
// destroyed, no open window of that label, the dialog unable to show) throws
// DialogLost.
struct SaveDialogRequest {
  std::string title;           // e.g. "PDF-Protokoll speichern"
  std::string suggested_name;  // e.g. "BildKartothek.pdf"
  std::string filter_name;     // e.g. "PDF-Protokoll"
  std::string extension;       // without dot, e.g. "pdf"
};
struct SaveDialogAnswer {
  bool cancelled = true;
  bool local = true;   // false: the chosen file has no local path
  std::string path;    // absolute local path when chosen
};
struct DialogLost : std::runtime_error {
  DialogLost() : std::runtime_error("the save dialog went away without an answer") {}
};
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  virtual SaveDialogAnswer show(const std::string& window_label, const SaveDialogRequest& request) = 0;
};

struct Call {
  std::string command;       // the name, exactly as the page sent it
  std::string window_label;  // resolved by the host from the calling web view
  Body body;
  // Sends the answer back to the page. May be called from any thread, once.
  std::function<void(Reply)> respond;
};

// Runs one command as a task on the platform's worker pool (GIO's task
// thread pool) and answers the call with its result. Returns at once.
// A handler that throws answers with `lost_text`.
using Handler = std::function<Reply(const std::string& window_label, const Body& body)>;
void run_task(Call call, Handler handler, std::string lost_text);

}  // namespace fw
