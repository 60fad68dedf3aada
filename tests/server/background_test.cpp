// Background work: a few reused threads, a bounded queue, work of one key
// coalesced while it waits, and an end that waits for nothing.
#include "server/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "orv/deferred_work.h"
#include "server/road_fixture.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using server::Background;
using server::BackgroundLimits;

// A gate that bodies wait at until the test opens it.
struct Gate {
  std::promise<void> open_promise;
  std::shared_future<void> opened = open_promise.get_future().share();
  void open() { open_promise.set_value(); }
  void wait() const { opened.wait_for(10s); }
};

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(Background, RunsEveryBodyOnAtMostItsThreadsAndGivesThemBackWhenIdle) {
  Background pool(BackgroundLimits{2, 16, 50ms});
  Gate gate;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i)
    pool.submit("failed: ", [&] {
      int now = ++running;
      for (int seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {
      }
      gate.wait();
      --running;
      ++done;
    });
  EXPECT_TRUE(eventually([&] { return running == 2; }));
  EXPECT_EQ(pool.threads(), 2);
  gate.open();
  EXPECT_TRUE(eventually([&] { return done == 6; }));
  EXPECT_EQ(most, 2);
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
}

TEST(Background, AKeyWaitingToStartTakesTheWorkOfTheSameKey) {
  Background pool(BackgroundLimits{1, 16, 1s});
  Gate gate;
  std::mutex mutex;  // guards ran
  std::vector<char> ran;
  auto note = [&](char what) {
    return [&, what] {
      std::lock_guard<std::mutex> guard(mutex);
      ran.push_back(what);
    };
  };
  const char a = 'a', b = 'b';
  pool.submit("failed: ", [&] { gate.wait(); });
  pool.submit("failed: ", note('a'), &a);
  pool.submit("failed: ", note('b'), &b);
  pool.submit("failed: ", note('A'), &a);  // a of the same key waits: this one is dropped
  gate.open();
  EXPECT_TRUE(eventually([&] { return pool.idle(); }));
  EXPECT_EQ(ran, (std::vector<char>{'a', 'b'}));
  pool.submit("failed: ", note('A'), &a);  // the one before has started: this one runs
  EXPECT_TRUE(eventually([&] { return pool.idle(); }));
  EXPECT_EQ(ran, (std::vector<char>{'a', 'b', 'A'}));
}

TEST(Background, RefusedWorkRaisesAndNeverRuns) {
  struct Case {
    const char* name;
    BackgroundLimits limits;
    bool startFails;
    bool busyFirst;  // a body already holds the pool's one thread
  };
  const Case cases[] = {
      {"the queue is full", BackgroundLimits{1, 1, 1s}, false, true},
      {"no thread can be started", BackgroundLimits{1, 16, 1s}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Background::StartThread start = [&c](std::function<void()> body) {
      if (c.startFails) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      Background::detached_thread(std::move(body));
    };
    Background pool(c.limits, start);
    Gate gate;
    if (c.busyFirst) {
      std::atomic<bool> started{false};
      pool.submit("failed: ", [&] {
        started = true;
        gate.wait();
      });
      EXPECT_TRUE(eventually([&] { return started.load(); }));
      pool.submit("failed: ", [] {});  // fills the queue
    }
    std::atomic<bool> ran{false};
    EXPECT_THROW(pool.submit("failed: ", [&] { ran = true; }), std::system_error);
    gate.open();
    EXPECT_TRUE(eventually([&] { return pool.idle(); }));
    EXPECT_FALSE(ran);
  }
}

// A lane drains what its body put off before it waits for the next body.
TEST(Background, ALaneDoesWhatItsBodyPutOffBeforeItIsIdle) {
  struct Noted final : orv::DeferredObject {
    explicit Noted(std::vector<std::string>& events) : events(events) {}
    ~Noted() override { events.push_back("object destroyed"); }
    std::vector<std::string>& events;
  };
  Background pool;
  std::vector<std::string> events;  // written on the lane only, read once it is idle
  pool.submit("failed: ", [&] {
    orv::put_off_refill([&] { events.push_back("refill"); }, &events);
    orv::put_off_delete(std::make_unique<Noted>(events));
    orv::put_off_work([&] { events.push_back("work"); });
    events.push_back("body");
  });
  ASSERT_TRUE(eventually([&] { return pool.idle(); }));
  EXPECT_EQ(events, (std::vector<std::string>{"body", "work", "object destroyed", "refill"}));
}

TEST(Background, TheEndDropsWaitingWorkAndWaitsForNoneThatRuns) {
  Gate gate;
  std::atomic<bool> queued_ran{false};
  std::atomic<bool> stuck_started{false};
  std::atomic<bool> stuck_done{false};
  {
    Background pool(BackgroundLimits{1, 16, 1s});
    pool.submit("failed: ", [&] {
      stuck_started = true;
      gate.wait();
      stuck_done = true;
    });
    pool.submit("failed: ", [&] { queued_ran = true; });
    ASSERT_TRUE(eventually([&] { return stuck_started.load(); }));
  }
  EXPECT_FALSE(stuck_done);  // the end did not wait for the body at the gate
  gate.open();
  EXPECT_TRUE(eventually([&] { return stuck_done.load(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(queued_ran);
}

// A page the game has served is answered even when its status refresh cannot
// be started; the refresh's failure is printed like its other failures.
TEST_F(RoadTest, ARefreshThatCannotStartCostsOnlyTheRefresh) {
  lanes = std::make_shared<server::BackgroundLanes>([](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
  });
  orv::Response response = handle("/main.php");
  EXPECT_EQ(response.status(), 200);
  EXPECT_NE(response.body.find("Welcome, Bob."), std::string::npos);
  EXPECT_TRUE(printed("status retrieval connection error: thread: Resource temporarily unavailable"));
}

}  // namespace
}  // namespace velmora::testing
