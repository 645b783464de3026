// The run callback: only the exit event discards an open save; every other
// event of the run loop leaves it and its temporary file alone.
#include <gtest/gtest.h>

#include <thread>

#include "main/host_main.h"
#include "save_test_support.h"

namespace {

using namespace savetest;

struct NoApp : fw::Application {
  [[noreturn]] void run(std::function<void(fw::Application&, fw::RunEvent)>) override { std::abort(); }
  void emit(const std::string&, const std::string&, const nlohmann::json&) override {}
};

class RunEvent : public ScratchTest {};

TEST_F(RunEvent, OnlyExitDiscardsTheOpenSave) {
  FakeDialog dialog = FakeDialog::choosing(path("Bericht.pdf"));
  ASSERT_TRUE(save::save_begin("main", kind("pdf"), dialog).ok);
  ASSERT_TRUE(save::save_chunk("main", raw("%PDF-1.7\n")).ok);
  const auto open = save::testing::pending();
  ASSERT_TRUE(open);

  NoApp app;
  for (fw::RunEvent e : {fw::RunEvent::Ready, fw::RunEvent::ExitRequested, fw::RunEvent::Other}) {
    host::on_run_event(app, e);
    ASSERT_TRUE(save::testing::pending()) << int(e);
    EXPECT_EQ(read_file(open->temp_path), "%PDF-1.7\n") << int(e);
  }
  host::on_run_event(app, fw::RunEvent::Exit);
  EXPECT_FALSE(save::testing::pending());
  EXPECT_EQ(entries(dir), std::vector<std::string>{}) << "no temporary file, no target";

  // With nothing open the exit touches nothing.
  write_file(path("Bericht.pdf"), "kept");
  host::on_run_event(app, fw::RunEvent::Exit);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"Bericht.pdf"});
  EXPECT_EQ(read_file(path("Bericht.pdf")), "kept");
}

// The exit while an opening waits in its dialog: answered afterwards, it
// keeps nothing and makes no temporary file; and a later opening shows no
// dialog at all.
TEST_F(RunEvent, NoOpeningOutlivesTheExit) {
  NoApp app;
  FakeDialog dialog = FakeDialog::choosing(path("Bericht.pdf"));
  dialog.hold = true;
  fw::Reply reply;
  std::thread opening([&] { reply = save::save_begin("main", kind("pdf"), dialog); });
  dialog.wait_until_open();
  host::on_run_event(app, fw::RunEvent::Exit);
  dialog.release();
  opening.join();
  EXPECT_EQ(error_of(reply), save::kLostText);
  EXPECT_FALSE(save::testing::pending());
  EXPECT_EQ(entries(dir), std::vector<std::string>{});

  FakeDialog later = FakeDialog::choosing(path("Bericht.pdf"));
  EXPECT_EQ(error_of(save::save_begin("main", kind("pdf"), later)), save::kLostText);
  EXPECT_EQ(later.shown, 0);
  EXPECT_FALSE(save::testing::pending());
  EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

}  // namespace
