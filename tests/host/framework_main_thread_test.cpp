// The one way to the main thread: a function asked for from a worker runs on
// the main thread, never on the worker, whether or not the loop turns then.
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/main_thread.h"

namespace {

using namespace std::chrono_literals;

// Turns the default context on this thread until `done` or a few seconds.
template <typename F>
bool turn_until(F done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(FrameworkMainThread, TheMainThreadRunsItAtOnce) {
  ASSERT_TRUE(fw::on_main_thread());
  std::thread::id ran_on;
  fw::on_main([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// Nobody turns the loop while the worker asks: a worker could acquire the
// default context then, and must still leave the function to the main thread.
TEST(FrameworkMainThread, AWorkerNeverRunsItItself) {
  const std::thread::id main = std::this_thread::get_id();
  std::atomic<int> runs{0};
  std::vector<std::thread::id> ran_on(2);
  bool worker_on_main = true;
  std::thread worker([&] {
    worker_on_main = fw::on_main_thread();
    fw::on_main([&] { ran_on[0] = std::this_thread::get_id(); ++runs; });
    fw::later_on_main([&] { ran_on[1] = std::this_thread::get_id(); ++runs; });
  });
  worker.join();
  EXPECT_FALSE(worker_on_main);
  EXPECT_EQ(runs, 0) << "ran on the worker";
  ASSERT_TRUE(turn_until([&] { return runs == 2; }));
  EXPECT_EQ(ran_on[0], main);
  EXPECT_EQ(ran_on[1], main);
}

TEST(FrameworkMainThread, AWorkerAsksWhileTheLoopTurns) {
  const std::thread::id main = std::this_thread::get_id();
  std::atomic<bool> asked{false}, ran{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    fw::on_main([&] { ran_on = std::this_thread::get_id(); ran = true; });
    asked = true;
  });
  EXPECT_TRUE(turn_until([&] { return ran.load(); }));
  worker.join();
  EXPECT_TRUE(asked);
  EXPECT_EQ(ran_on, main);
}

// Later means at a later turn, in the order asked, even on the main thread.
TEST(FrameworkMainThread, LaterRunsAtALaterTurnInOrder) {
  std::vector<int> order;
  fw::later_on_main([&] { order.push_back(1); });
  fw::later_on_main([&] { order.push_back(2); }, G_PRIORITY_DEFAULT_IDLE);
  fw::on_main([&] { order.push_back(0); });
  EXPECT_EQ(order, std::vector<int>{0});
  ASSERT_TRUE(turn_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
