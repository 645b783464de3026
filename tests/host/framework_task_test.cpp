// Commands run on the worker pool and answer exactly once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "framework/command.h"

namespace {

// What run brings back from one task: the reply, the thread that delivered it and the thread the
// handler ran on. The answer callback fills all three at once, so the test thread reads them only
// after the task has answered.
struct Outcome {
  fw::Reply reply;
  std::thread::id responder, handler;
};

// Turns the callback style of run_task into a blocking call. The two callbacks share the promise
// through a pointer, because a std::promise can be moved but not copied.
Outcome run(fw::Body body, fw::Handler handler) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto handler_thread = std::make_shared<std::thread::id>();
  fw::Call call{"save_abort", "main", std::move(body), [promise, handler_thread](fw::Reply r) {
                  // A promise takes one value, so a second answer would make set_value throw
                  // std::future_error instead of passing unnoticed.
                  promise->set_value({std::move(r), std::this_thread::get_id(), *handler_thread});
                }};
  auto future = promise->get_future();
  fw::run_task(
      std::move(call),
      [handler, handler_thread](const std::string& label, const fw::Body& b) {
        *handler_thread = std::this_thread::get_id();
        return handler(label, b);
      },
      "verloren");
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return future.get();
}

TEST(FrameworkTasks, HandlersRunOffTheCallingThreadAndAnswerOnce) {
  struct Case {
    const char* name;
    fw::Handler handler;
    bool ok;
    nlohmann::json value;
    std::string error;
  };
  // The value case expects "main" because run passes that as the label. Both throwing cases expect
  // "verloren", the text run gives to run_task, and not the exception's own "x". Throwing 7 covers
  // what a catch of std::exception alone would let through.
  const Case cases[] = {
      {"value", [](const std::string& label, const fw::Body&) { return fw::Reply::value_of(label); }, true, "main", ""},
      {"rejection", [](const std::string&, const fw::Body&) { return fw::Reply::reject("Nein."); }, false, nullptr,
       "Nein."},
      {"throws", [](const std::string&, const fw::Body&) -> fw::Reply { throw std::runtime_error("x"); }, false,
       nullptr, "verloren"},
      {"throws a non-exception", [](const std::string&, const fw::Body&) -> fw::Reply { throw 7; }, false, nullptr,
       "verloren"},
  };
  for (const Case& c : cases) {
    const Outcome out = run(nlohmann::json::object(), c.handler);
    EXPECT_EQ(out.reply.ok, c.ok) << c.name;
    EXPECT_EQ(out.reply.value, c.value) << c.name;
    EXPECT_EQ(out.reply.error, c.error) << c.name;
    EXPECT_NE(out.handler, std::this_thread::get_id()) << c.name;
  }
}

TEST(FrameworkTasks, RawBodiesReachTheHandlerUnchanged) {
  // Round brackets select count and value: 3 << 20 is 3,145,728 bytes of 0xAB. That byte cannot
  // begin a UTF-8 character, so a detour through text would show up as a difference.
  fw::Bytes block(3 << 20, 0xAB);
  block.front() = '%';
  const Outcome out = run(block, [&](const std::string&, const fw::Body& body) {
    // get_if yields null when the body holds something other than bytes, so a converted body
    // answers false instead of throwing.
    const auto* raw = std::get_if<fw::Bytes>(&body);
    return fw::Reply::value_of(raw && *raw == block);
  });
  EXPECT_EQ(out.reply.value, true);
}

TEST(FrameworkTasks, ManyTasksRunAtOnce) {
  // A task that waits for another must not starve it: both are in flight.
  auto gate = std::make_shared<std::promise<void>>();
  // A shared_future can be copied into the handler, which a plain future cannot.
  auto opened = gate->get_future().share();
  auto first = std::make_shared<std::promise<fw::Reply>>();
  fw::run_task({"a", "main", nlohmann::json::object(), [first](fw::Reply r) { first->set_value(std::move(r)); }},
               [opened](const std::string&, const fw::Body&) {
                 return fw::Reply::value_of(opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
               },
               "verloren");
  // The first task is still blocked on the gate here. Were tasks run one after another, it would
  // use up its ten seconds and answer false.
  run(nlohmann::json::object(), [gate](const std::string&, const fw::Body&) {
    gate->set_value();
    return fw::Reply::value_of(nullptr);
  });
  // The promise keeps its value until it is fetched, so nothing is lost if the first task has
  // answered before this line.
  auto f = first->get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get().value, true);
}

}  // namespace
