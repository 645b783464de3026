// The command router: the host's five names, byte for byte, reach their
// commands on a worker; every other name is left to the framework unanswered.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "main/router.h"
#include "save/commands.h"

namespace {

using host::HostCommand;

// A dialog that must never open: every routed call here is refused first.
struct NoDialog : fw::SaveDialog {
  fw::SaveDialogAnswer show(const std::string&, const fw::SaveDialogRequest&) override {
    ADD_FAILURE() << "the save dialog was opened";
    return {};
  }
};

struct Routed {
  bool handled;
  std::future<fw::Reply> reply;
};

Routed route(std::string name, std::string label, fw::Body body) {
  auto answer = std::make_shared<std::promise<fw::Reply>>();
  Routed r{false, answer->get_future()};
  fw::Call call{std::move(name), std::move(label), std::move(body),
                [answer](fw::Reply reply) { answer->set_value(std::move(reply)); }};
  r.handled = host::route_command(std::move(call), std::make_shared<NoDialog>());
  return r;
}

fw::Reply wait(Routed& r) {
  if (r.reply.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return fw::Reply::reject("no answer");
  }
  return r.reply.get();
}

TEST(Router, FindsExactlyTheFiveNames) {
  struct Case { std::string name; std::optional<HostCommand> command; };
  const Case cases[] = {
      {"save_begin", HostCommand::SaveBegin},   {"save_chunk", HostCommand::SaveChunk},
      {"save_finish", HostCommand::SaveFinish}, {"save_abort", HostCommand::SaveAbort},
      {"drop_read", HostCommand::DropRead},
      // Near misses: case, blanks, shorter and longer names, other separators.
      {"Save_begin", {}},  {"save_Begin", {}},   {"SAVE_BEGIN", {}},   {"save_begin ", {}},
      {" save_begin", {}}, {"save_begi", {}},    {"save_beginn", {}},  {"save_begin_", {}},
      {"save-begin", {}},  {"savebegin", {}},    {"save_finis", {}},   {"save_finish2", {}},
      {"drop_rea", {}},    {"drop_read\n", {}},  {"", {}},             {"save", {}},
      {std::string("save_begin\0", 11), {}},     {std::string("save\0begin", 10), {}},
      // The framework's own commands never belong to the router.
      {"fw:window|destroy", {}}, {"fw:event|listen", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(host::find_command(c.name), c.command) << '"' << c.name << '"';
}

TEST(Router, UnknownNamesAreNotHandledAndNotAnswered) {
  for (const char* name : {"save_Begin", "save_begin ", "drop_rea", "fw:window|destroy", ""}) {
    Routed r = route(name, "main", nlohmann::json::object());
    EXPECT_FALSE(r.handled) << name;
    // The call is released without its answer: the framework rejects it.
    EXPECT_THROW(r.reply.get(), std::future_error) << name;
  }
}

TEST(Router, EachNameReachesAHostCommand) {
  // From another window every command refuses before touching anything,
  // which shows the call reached a save command and not the framework.
  const nlohmann::json drop_args = {{"batch", 0}, {"index", 0}};
  for (const char* name : {"save_begin", "save_chunk", "save_finish", "save_abort", "drop_read"}) {
    Routed r = route(name, "elsewhere", drop_args);
    ASSERT_TRUE(r.handled) << name;
    const fw::Reply reply = wait(r);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.error, "Speichern ist nur im Hauptfenster möglich.") << name;
  }
  Routed drop = route("drop_read", "main", drop_args);
  ASSERT_TRUE(drop.handled);
  EXPECT_EQ(wait(drop).error, "Nicht verfügbar.");
}

TEST(Router, EachNameReachesItsOwnCommand) {
  // From "main" with no save open, each request draws a reply that no other
  // of the five commands gives it, so a name routed to the wrong command
  // fails here.
  struct Case {
    const char* name;
    fw::Body body;
    fw::Reply expected;
  };
  const Case cases[] = {
      {"save_begin", nlohmann::json{{"kind", "exe"}}, fw::Reply::reject("Bitte wählen Sie PDF oder Projektdatei.")},
      {"save_chunk", nlohmann::json::object(),
       fw::Reply::reject("Die Dateidaten wurden nicht als Binärdaten übertragen.")},
      {"save_finish", nlohmann::json::object(),
       fw::Reply::reject("Kein Speichervorgang aktiv. Bitte erneut speichern.")},
      {"save_abort", nlohmann::json::object(), fw::Reply::value_of(nullptr)},
      {"drop_read", nlohmann::json{{"batch", 0}, {"index", 0}}, fw::Reply::reject("Nicht verfügbar.")},
  };
  const auto same = [](const fw::Reply& a, const fw::Reply& b) {
    return a.ok == b.ok && a.value == b.value && a.error == b.error;
  };
  NoDialog no_dialog;
  const auto direct = [&](const std::string& name, const fw::Body& body) {
    switch (*host::find_command(name)) {
      case HostCommand::SaveBegin: return save::save_begin("main", body, no_dialog);
      case HostCommand::SaveChunk: return save::save_chunk("main", body);
      case HostCommand::SaveFinish: return save::save_finish("main", body);
      case HostCommand::SaveAbort: return save::save_abort("main", body);
      case HostCommand::DropRead: return save::drop_read("main", body);
    }
    return fw::Reply::reject("unreachable");
  };
  for (const Case& c : cases) {
    for (const Case& other : cases) {
      if (&other == &c) continue;
      EXPECT_FALSE(same(direct(other.name, c.body), c.expected)) << c.name << "'s request, answered by " << other.name;
    }
    Routed r = route(c.name, "main", c.body);
    ASSERT_TRUE(r.handled) << c.name;
    const fw::Reply reply = wait(r);
    EXPECT_EQ(reply.ok, c.expected.ok) << c.name;
    EXPECT_EQ(reply.value, c.expected.value) << c.name;
    EXPECT_EQ(reply.error, c.expected.error) << c.name;
  }
}

}  // namespace
