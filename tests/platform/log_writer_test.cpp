// Waiting for the log actions queued before a moment: those no runner has taken
// run on the waiting thread, one the writer has under way is waited for, and a
// stuck one only until the deadline.
#include "platform/log_writer.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Gate {
  std::promise<void> open_promise;
  std::shared_future<void> opened = open_promise.get_future().share();
  void open() { open_promise.set_value(); }
  void wait() const { opened.wait_for(20s); }
};

bool eventually(const std::function<bool()>& done) {
  for (auto deadline = Clock::now() + 20s; Clock::now() < deadline; std::this_thread::sleep_for(1ms))
    if (done()) return true;
  return done();
}

class QueuedBefore : public ::testing::Test {
 protected:
  testing::TempEnv env_;
  orv::LogChan chan_ = std::make_shared<orv::LogQueue>();
};

TEST_F(QueuedBefore, WhatNoRunnerTookRunsHereInOrderAndWhatCameLaterStays) {
  std::vector<int> ran;
  chan_->put([&] {
    ran.push_back(1);
    chan_->put([&] { ran.push_back(3); });
  });
  chan_->put([&] { ran.push_back(2); });
  EXPECT_TRUE(run_log_actions_queued_before(chan_, Clock::now() + 20s));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(chan_->size(), 1u);
  // Nothing queued: nothing to wait for.
  chan_->run_until_empty(run_log_action);
  EXPECT_TRUE(run_log_actions_queued_before(chan_, Clock::now() + 20s));
}

// The queue looks empty while the writer runs the last action: the wait ends
// only once that action has.
TEST_F(QueuedBefore, TheActionTheWriterHasUnderWayIsWaitedFor) {
  LogWriter writer;
  writer.start(chan_);
  Gate gate;
  std::atomic<bool> started{false}, finished{false};
  chan_->put([&] {
    started = true;
    gate.wait();
    finished = true;
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  ASSERT_EQ(chan_->size(), 0u);
  // Opened a moment later, so that a wait that did not wait sees it closed.
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);
    gate.open();
  });
  EXPECT_TRUE(run_log_actions_queued_before(chan_, Clock::now() + 20s));
  EXPECT_TRUE(finished);
  opener.join();
}

TEST_F(QueuedBefore, AStuckWriterHoldsTheWaitOnlyUntilTheDeadline) {
  LogWriter writer;
  writer.start(chan_);
  Gate gate;
  std::atomic<bool> started{false}, later_ran{false};
  chan_->put([&] {
    started = true;
    gate.wait();
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  chan_->put([&] { later_ran = true; });
  EXPECT_FALSE(run_log_actions_queued_before(chan_, Clock::now() + 50ms));
  EXPECT_FALSE(later_ran);  // left for the writer
  gate.open();
  EXPECT_TRUE(run_log_actions_queued_before(chan_, Clock::now() + 20s));
  EXPECT_TRUE(later_ran);
}

}  // namespace
}  // namespace velmora::platform
