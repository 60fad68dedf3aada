#include "server/connection_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <mutex>
#include <set>
#include <thread>

namespace velmora::server {
namespace {

using namespace std::chrono_literals;

orv::UniqueFd some_descriptor() { return orv::UniqueFd(::dup(STDIN_FILENO)); }

// What the threads did: which thread served each connection, and a gate that
// holds every connection until it is opened.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::multiset<std::thread::id> servers;
  int served = 0;
  int inside = 0;
  bool open = true;

  void serve() {
    std::unique_lock<std::mutex> guard(mutex);
    servers.insert(std::this_thread::get_id());
    ++inside;
    changed.notify_all();
    changed.wait(guard, [this] { return open; });
    --inside;
    ++served;
    changed.notify_all();
  }
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, 10s, pred);
  }
};

bool eventually(const std::function<bool()>& pred) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

TEST(ConnectionThreadsTest, OneConnectionAfterAnotherRunsOnTheSameThread) {
  auto record = std::make_shared<Record>();
  ConnectionThreads threads([record](orv::UniqueFd) { record->serve(); });
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(eventually([&] { return threads.waiting() == (i > 1 ? 1 : 0); }));
    threads.start(some_descriptor());
    ASSERT_TRUE(record->wait([&] { return record->served == i; }));
  }
  std::lock_guard<std::mutex> guard(record->mutex);
  EXPECT_EQ(record->servers.count(*record->servers.begin()), 5u);
}

TEST(ConnectionThreadsTest, ConnectionsAtOnceEachHaveAThreadAndFewWaitAfterwards) {
  auto record = std::make_shared<Record>();
  record->open = false;
  ConnectionThreads threads([record](orv::UniqueFd) { record->serve(); }, {10s, 3});
  constexpr int kConnections = 12;
  for (int i = 0; i < kConnections; ++i) threads.start(some_descriptor());
  // Every connection is inside at once: none waits for another's thread.
  ASSERT_TRUE(record->wait([&] { return record->inside == kConnections; }));
  {
    std::lock_guard<std::mutex> guard(record->mutex);
    EXPECT_EQ(std::set<std::thread::id>(record->servers.begin(), record->servers.end()).size(),
              static_cast<std::size_t>(kConnections));
    record->open = true;
  }
  record->changed.notify_all();
  ASSERT_TRUE(record->wait([&] { return record->served == kConnections; }));
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(threads.waiting(), 3);
}

TEST(ConnectionThreadsTest, AThreadWaitsOnlyItsIdleTime) {
  auto record = std::make_shared<Record>();
  ConnectionThreads threads([record](orv::UniqueFd) { record->serve(); }, {50ms, 8});
  threads.start(some_descriptor());
  ASSERT_TRUE(record->wait([&] { return record->served == 1; }));
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 1; }));
  EXPECT_TRUE(eventually([&] { return threads.waiting() == 0; }));
  // With nobody waiting, the next connection gets a new thread.
  threads.start(some_descriptor());
  ASSERT_TRUE(record->wait([&] { return record->served == 2; }));
}

TEST(ConnectionThreadsTest, StoppingReleasesWhatServingHoldsAndLetsARunningConnectionFinish) {
  auto record = std::make_shared<Record>();
  auto context = std::make_shared<int>(1);
  std::weak_ptr<int> watched = context;
  auto threads = std::make_unique<ConnectionThreads>(
      [record, context](orv::UniqueFd) { record->serve(); });
  context.reset();
  threads->start(some_descriptor());
  ASSERT_TRUE(record->wait([&] { return record->served == 1; }));
  ASSERT_TRUE(eventually([&] { return threads->waiting() == 1; }));
  // A waiting thread holds nothing of what serving needs: the context goes
  // with the threads.
  threads.reset();
  EXPECT_TRUE(watched.expired());

  // A connection being served when the threads stop is served to its end.
  auto held = std::make_shared<Record>();
  held->open = false;
  threads = std::make_unique<ConnectionThreads>([held](orv::UniqueFd) { held->serve(); });
  threads->start(some_descriptor());
  ASSERT_TRUE(held->wait([&] { return held->inside == 1; }));
  threads.reset();
  {
    std::lock_guard<std::mutex> guard(held->mutex);
    held->open = true;
  }
  held->changed.notify_all();
  EXPECT_TRUE(held->wait([&] { return held->served == 1; }));
}


// Connections for threads that accept themselves: accept blocks until one is
// queued, and raises once the queue is closed.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable changed;
  int queued = 0;
  bool closed = false;

  void arrive(int n = 1) {
    std::lock_guard<std::mutex> guard(mutex);
    queued += n;
    changed.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> guard(mutex);
    closed = true;
    changed.notify_all();
  }
  orv::UniqueFd accept() {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [this] { return closed || queued > 0; });
    if (closed) throw std::runtime_error("accepting ended");
    --queued;
    return some_descriptor();
  }
};

// Ends the accepting however a test ends, so that serve_accepted returns.
struct ClosedAtExit {
  std::shared_ptr<Arrivals> arrivals;
  ~ClosedAtExit() { arrivals->close(); }
};

TEST(ConnectionThreadsTest, ThreadsThatAcceptServeEachConnectionOnItsOwnAndFewWaitAfterwards) {
  auto record = std::make_shared<Record>();
  record->open = false;
  auto arrivals = std::make_shared<Arrivals>();
  ConnectionThreads threads([record](orv::UniqueFd) { record->serve(); }, {10s, 3});
  auto serving = std::async(std::launch::async, [&] { threads.serve_accepted([arrivals] { return arrivals->accept(); }); });
  ClosedAtExit closer{arrivals};
  constexpr int kConnections = 12;
  arrivals->arrive(kConnections);
  // Every connection is inside at once, and one more thread waits to accept.
  ASSERT_TRUE(record->wait([&] { return record->inside == kConnections; }));
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 1; }));
  {
    std::lock_guard<std::mutex> guard(record->mutex);
    EXPECT_EQ(std::set<std::thread::id>(record->servers.begin(), record->servers.end()).size(),
              static_cast<std::size_t>(kConnections));
    record->open = true;
  }
  record->changed.notify_all();
  ASSERT_TRUE(record->wait([&] { return record->served == kConnections; }));
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(threads.waiting(), 3);

  // One connection after another keeps being served while accepting goes on.
  for (int i = 1; i <= 3; ++i) {
    arrivals->arrive();
    ASSERT_TRUE(record->wait([&] { return record->served == kConnections + i; }));
  }
  arrivals->close();
  ASSERT_EQ(serving.wait_for(10s), std::future_status::ready);
  EXPECT_THROW(serving.get(), std::runtime_error);
}

TEST(ConnectionThreadsTest, AThreadWaitingToAcceptWaitsOnlyItsIdleTime) {
  auto record = std::make_shared<Record>();
  auto arrivals = std::make_shared<Arrivals>();
  ConnectionThreads threads([record](orv::UniqueFd) { record->serve(); }, {50ms, 8});
  auto serving = std::async(std::launch::async, [&] { threads.serve_accepted([arrivals] { return arrivals->accept(); }); });
  ClosedAtExit closer{arrivals};
  arrivals->arrive();
  ASSERT_TRUE(record->wait([&] { return record->served == 1; }));
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 2; }));
  // The one that accepts stays; the other one ends.
  EXPECT_TRUE(eventually([&] { return threads.waiting() == 1; }));
  arrivals->arrive();
  ASSERT_TRUE(record->wait([&] { return record->served == 2; }));
  arrivals->close();
  EXPECT_THROW(serving.get(), std::runtime_error);
}

}  // namespace
}  // namespace velmora::server
