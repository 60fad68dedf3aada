#include "orv/log_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::orv {
namespace {

void run(const LogAction& action) { action(); }

// A runner that sleeps whenever the queue is empty (or after a few looks in
// vain), fed by two threads that pause now and then so that it does, while a
// third thread drains the queue now and then (as the log compression does) and
// so may take the action a put woke the runner for: every action is run, in each
// thread's order, the last ones by the runner alone, and the runner ends once
// stop is requested.
class LogQueueRunners : public testing::TestWithParam<LogPolling> {};

TEST_P(LogQueueRunners, ASleepingRunnerIsWokenForEveryBurstEvenWhenADrainTookTheLast) {
  constexpr int kPerThread = 3000;
  LogQueue queue;
  std::vector<std::pair<int, int>> ran;  // appended one action at a time, whoever runs it
  std::jthread runner([&](std::stop_token stop) {
    while (queue.wait_for_actions(stop, GetParam())) queue.run_queued(run);
  });
  std::atomic<bool> producing{true};
  std::thread drainer([&] {
    while (producing) {
      queue.run_until_empty(run);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < 2; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerThread; ++i) {
        queue.put([&ran, p, i] { ran.emplace_back(p, i); });
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  for (std::thread& t : producers) t.join();
  producing = false;
  drainer.join();
  queue.put([&ran] { ran.emplace_back(2, 0); });  // for the runner alone
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (queue.size() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(queue.size(), 0u) << "the runner slept through a put";
  runner.request_stop();
  runner.join();  // after the action it may still be running

  ASSERT_EQ(ran.size(), 2u * kPerThread + 1);
  int next[3] = {0, 0, 0};
  for (const auto& [p, i] : ran) {
    ASSERT_EQ(i, next[p]) << "thread " << p;
    ++next[p];
  }
}

INSTANTIATE_TEST_SUITE_P(SleepingOrLooking, LogQueueRunners,
                         testing::Values(LogPolling{}, LogPolling{std::chrono::milliseconds(1), 3}));

// A runner that looks by itself ends at once when stop is requested, whether
// it is still looking (ten looks of a second each) or already asleep.
TEST(LogQueue, ALookingRunnerEndsAtOnceOnStop) {
  using std::chrono::milliseconds;
  const struct {
    LogPolling polling;
    milliseconds after;
  } cases[] = {{{milliseconds(1000), 10}, milliseconds(50)}, {{milliseconds(10), 2}, milliseconds(300)}};
  for (const auto& c : cases) {
    LogQueue queue;
    std::jthread runner([&](std::stop_token stop) {
      while (queue.wait_for_actions(stop, c.polling)) queue.run_queued(run);
    });
    std::this_thread::sleep_for(c.after);
    auto asked = std::chrono::steady_clock::now();
    runner.request_stop();
    runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace velmora::orv
