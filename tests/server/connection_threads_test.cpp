#include "server/connection_threads.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "orv/stream.h"
#include "server/listener.h"
#include "support/console_capture.h"

namespace velmora::server {
namespace {

using namespace std::chrono_literals;

// Duplicating standard input gives a descriptor of its own on each call, so the UniqueFd can close
// it without touching descriptor 0. The handlers ignore it.
orv::UniqueFd some_descriptor() { return orv::UniqueFd(::dup(STDIN_FILENO)); }

// What the threads did: which thread served each connection, and a gate that
// holds every connection until it is opened.
struct Record {
  // Guards the fields below once threads run; the tests set open without it only before any thread
  // can see the Record.
  std::mutex mutex;
  std::condition_variable changed;
  // One entry per connection, not per thread: a thread that serves five connections is in here
  // five times. Copying the ids into a std::set gives the number of distinct threads.
  std::multiset<std::thread::id> servers;
  int served = 0;
  int inside = 0;
  bool open = true;

  void serve() {
    std::unique_lock<std::mutex> guard(mutex);
    servers.insert(std::this_thread::get_id());
    // Counted before the gate, so a held connection already shows in servers and inside while
    // served still leaves it out.
    ++inside;
    changed.notify_all();
    // The wait gives up the mutex, which is what lets many connections be inside together and lets
    // a test read the counts meanwhile.
    changed.wait(guard, [this] { return open; });
    --inside;
    ++served;
    changed.notify_all();
  }
  // The predicate runs with the mutex held, so it may read the fields directly but must not lock
  // the mutex itself. A result of false means ten seconds passed without it coming true.
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, 10s, pred);
  }
};

// Polls, because a change of waiting() notifies nobody here. The predicate runs without any lock,
// so it suits waiting() and atomics, not the fields of a Record.
bool eventually(const std::function<bool()>& pred) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// A listening socket on 127.0.0.1 for threads that accept themselves, with the
// connections made to it and a count of the threads inside accept at once.
struct Listening {
  std::shared_ptr<Listener> listener;
  std::shared_ptr<std::atomic<int>> inAccept = std::make_shared<std::atomic<int>>(0);
  std::vector<orv::UniqueFd> clients;

  explicit Listening(std::chrono::milliseconds acceptWait) : listener(std::make_shared<Listener>(0, acceptWait)) {}

  ConnectionThreads::Accept accept() const {
    // The lambda captures its own shared pointers, so a thread still inside accept keeps the
    // listener and the counter alive.
    return [listener = listener, inAccept = inAccept] {
      struct Inside {
        std::atomic<int>& count;
        explicit Inside(std::atomic<int>& c) : count(c) { ++count; }
        // Being a destructor, it lowers the count also when accept leaves by an exception, as it
        // does after shut_down().
        ~Inside() { --count; }
      } inside(*inAccept);
      return listener->accept();
    };
  }
  void connect(int n = 1) {
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    // The address is asked of the socket itself, so no port is fixed in the test.
    ASSERT_EQ(::getsockname(listener->fd(), reinterpret_cast<sockaddr*>(&addr), &size), 0);
    for (int i = 0; i < n; ++i) {
      orv::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      ASSERT_TRUE(fd.valid());
      // The kernel completes a TCP connection from the listen backlog, so this returns without
      // waiting for a thread to accept. The descriptors kept in clients hold the connections open.
      ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
      clients.push_back(std::move(fd));
    }
  }
  // What stopping the server does: every accept fails.
  void shut_down() const { ::shutdown(listener->fd(), SHUT_RDWR); }
};

// Ends the accepting however a test ends, so that serve_accepted returns.
struct ShutDownAtExit {
  const Listening& listening;
  ~ShutDownAtExit() { listening.shut_down(); }
};

// An accept whose calls follow a script, one step per call: a connection, a
// failure, or a wait until let go that then gives nothing or the failure.
class ScriptedAccept {
 public:
  enum class Step { Connection, Fail, WaitThenNothing, WaitThenFail };

  explicit ScriptedAccept(std::vector<Step> steps) : state_(std::make_shared<State>()) {
    state_->steps = std::move(steps);
  }
  ConnectionThreads::Accept accept() const {
    return [state = state_]() -> orv::UniqueFd {
      std::unique_lock<std::mutex> guard(state->mutex);
      std::size_t call = state->calls++;
      state->changed.notify_all();
      Step step = call < state->steps.size() ? state->steps[call] : Step::Fail;
      if (step == Step::Connection) return some_descriptor();
      if (step == Step::WaitThenNothing || step == Step::WaitThenFail)
        state->changed.wait(guard, [&] { return state->released; });
      if (step == Step::WaitThenNothing) return orv::UniqueFd();
      throw orv::StreamError("accepting has ended");
    };
  }
  bool wait_for_calls(std::size_t n) const {
    std::unique_lock<std::mutex> guard(state_->mutex);
    return state_->changed.wait_for(guard, 10s, [&] { return state_->calls >= n; });
  }
  void release() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Step> steps;
    std::size_t calls = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

TEST(ConnectionThreadsTest, StoppingReleasesWhatServingHoldsAndLetsARunningConnectionFinish) {
  using Step = ScriptedAccept::Step;
  {
    SCOPED_TRACE("a thread still waits in accept");
    auto record = std::make_shared<Record>();
    record->open = false;
    auto context = std::make_shared<int>(1);
    std::weak_ptr<int> watched = context;
    auto threads = std::make_unique<ConnectionThreads>([record, context](orv::UniqueFd) { record->serve(); });
    context.reset();
    // The first thread accepts and starts the second, which waits in accept;
    // the first, back from serving, meets the failure that ends accepting.
    ScriptedAccept script({Step::Connection, Step::WaitThenNothing, Step::Fail});
    auto serving = std::async(std::launch::async, [&] { threads->serve_accepted(script.accept()); });
    ASSERT_TRUE(script.wait_for_calls(2));
    {
      std::lock_guard<std::mutex> guard(record->mutex);
      record->open = true;
    }
    record->changed.notify_all();
    ASSERT_EQ(serving.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(serving.get(), orv::StreamError);
    // A thread waiting in accept holds nothing of what serving needs: the
    // context goes with the threads.
    threads.reset();
    EXPECT_TRUE(watched.expired());
    script.release();
  }
  {
    SCOPED_TRACE("a connection is being served");
    auto held = std::make_shared<Record>();
    held->open = false;
    auto context = std::make_shared<int>(1);
    std::weak_ptr<int> watched = context;
    auto threads = std::make_unique<ConnectionThreads>([held, context](orv::UniqueFd) { held->serve(); });
    context.reset();
    ScriptedAccept script({Step::Connection, Step::WaitThenFail});
    auto serving = std::async(std::launch::async, [&] { threads->serve_accepted(script.accept()); });
    ASSERT_TRUE(held->wait([&] { return held->inside == 1; }));
    ASSERT_TRUE(script.wait_for_calls(2));
    script.release();
    ASSERT_EQ(serving.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(serving.get(), orv::StreamError);
    // The connection being served when the threads stop is served to its end,
    // and what serving holds goes with it.
    threads.reset();
    EXPECT_FALSE(watched.expired());
    {
      std::lock_guard<std::mutex> guard(held->mutex);
      held->open = true;
    }
    held->changed.notify_all();
    EXPECT_TRUE(held->wait([&] { return held->served == 1; }));
    EXPECT_TRUE(eventually([&] { return watched.expired(); }));
  }
}

TEST(ConnectionThreadsTest, ThreadsThatAcceptServeEachConnectionOnItsOwnAndFewWaitAfterwards) {
  auto record = std::make_shared<Record>();
  record->open = false;
  Listening listening(10s);
  ConnectionThreads threads([record](orv::UniqueFd) { record->serve(); }, {3});
  auto serving = std::async(std::launch::async, [&] { threads.serve_accepted(listening.accept()); });
  ShutDownAtExit closer{listening};
  constexpr int kConnections = 12;
  listening.connect(kConnections);
  // Every connection is inside at once, and one more thread waits to accept.
  ASSERT_TRUE(record->wait([&] { return record->inside == kConnections; }));
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 1; }));
  // One arriving while every thread is busy is taken by the one started last.
  listening.connect();
  ASSERT_TRUE(record->wait([&] { return record->inside == kConnections + 1; }));
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 1; }));
  {
    std::lock_guard<std::mutex> guard(record->mutex);
    EXPECT_EQ(std::set<std::thread::id>(record->servers.begin(), record->servers.end()).size(),
              static_cast<std::size_t>(kConnections + 1));
    record->open = true;
  }
  record->changed.notify_all();
  ASSERT_TRUE(record->wait([&] { return record->served == kConnections + 1; }));
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 3; }));
  // Each of them waits in accept itself, none behind another.
  EXPECT_TRUE(eventually([&] { return *listening.inAccept == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(threads.waiting(), 3);

  listening.shut_down();
  ASSERT_EQ(serving.wait_for(10s), std::future_status::ready);
  EXPECT_THROW(serving.get(), orv::StreamError);
}

TEST(ConnectionThreadsTest, OneConnectionAfterAnotherWhileThreadsAcceptStartsNoThreadForIt) {
  auto record = std::make_shared<Record>();
  Listening listening(10s);
  ConnectionThreads threads([record](orv::UniqueFd) { record->serve(); }, {8});
  auto serving = std::async(std::launch::async, [&] { threads.serve_accepted(listening.accept()); });
  ShutDownAtExit closer{listening};
  // The one serving and the one it started to accept next take turns.
  for (int i = 1; i <= 6; ++i) {
    ASSERT_TRUE(eventually([&] { return threads.waiting() == (i > 1 ? 2 : 1); }));
    listening.connect();
    ASSERT_TRUE(record->wait([&] { return record->served == i; }));
  }
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 2; }));
  std::lock_guard<std::mutex> guard(record->mutex);
  EXPECT_LE(std::set<std::thread::id>(record->servers.begin(), record->servers.end()).size(), 2u);
}

TEST(ConnectionThreadsTest, AThreadWaitingToAcceptWaitsOnlyItsIdleTimeButOneStays) {
  // Wide enough that the two waiting at once are seen together even under the
  // thread sanitizer.
  constexpr auto kIdle = 500ms;
  auto record = std::make_shared<Record>();
  Listening listening(kIdle);
  ConnectionThreads threads([record](orv::UniqueFd) { record->serve(); }, {8});
  auto serving = std::async(std::launch::async, [&] { threads.serve_accepted(listening.accept()); });
  ShutDownAtExit closer{listening};
  listening.connect();
  ASSERT_TRUE(record->wait([&] { return record->served == 1; }));
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 2; }));
  // One ends; the last one goes on waiting in accept over several idle times.
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 1; }));
  for (auto end = std::chrono::steady_clock::now() + 3 * kIdle; std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
    ASSERT_EQ(threads.waiting(), 1);
  }
  EXPECT_EQ(*listening.inAccept, 1);
  listening.connect();
  ASSERT_TRUE(record->wait([&] { return record->served == 2; }));
  listening.shut_down();
  EXPECT_THROW(serving.get(), orv::StreamError);
}

TEST(ConnectionThreadsTest, StoppingEndsEveryAcceptAndLetsTheConnectionBeingServedFinish) {
  auto record = std::make_shared<Record>();
  record->open = false;
  Listening listening(10s);
  ConnectionThreads threads([record](orv::UniqueFd) { record->serve(); }, {8});
  auto serving = std::async(std::launch::async, [&] { threads.serve_accepted(listening.accept()); });
  ShutDownAtExit closer{listening};
  listening.connect(3);
  ASSERT_TRUE(record->wait([&] { return record->inside == 3; }));
  {
    std::lock_guard<std::mutex> guard(record->mutex);
    record->open = true;
  }
  record->changed.notify_all();
  ASSERT_TRUE(record->wait([&] { return record->served == 3; }));
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 4; }));
  // Three wait in accept while one serves.
  {
    std::lock_guard<std::mutex> guard(record->mutex);
    record->open = false;
  }
  listening.connect();
  ASSERT_TRUE(record->wait([&] { return record->inside == 1; }));
  ASSERT_TRUE(eventually([&] { return *listening.inAccept == 3; }));

  listening.shut_down();
  ASSERT_EQ(serving.wait_for(10s), std::future_status::ready);
  EXPECT_THROW(serving.get(), orv::StreamError);
  EXPECT_TRUE(eventually([&] { return threads.waiting() == 0 && *listening.inAccept == 0; }));
  {
    std::lock_guard<std::mutex> guard(record->mutex);
    EXPECT_EQ(record->inside, 1);
    record->open = true;
  }
  record->changed.notify_all();
  ASSERT_TRUE(record->wait([&] { return record->served == 4; }));
  // Its thread does not go back to accept.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(threads.waiting(), 0);
  EXPECT_EQ(*listening.inAccept, 0);
}

// Whether the peer closed the connection without a byte (read gives its end).
bool closed_unanswered(const orv::UniqueFd& client) {
  char byte;
  return ::recv(client.get(), &byte, 1, 0) == 0;
}

bool has_line(const testing::ConsoleCapture& console, const std::string& wanted) {
  for (const std::string& line : console.lines())
    if (line == wanted) return true;
  return false;
}

TEST(ConnectionThreadsTest, AThreadThatCannotBeStartedCostsOnlyItsConnection) {
  const struct {
    const char* what;
    std::function<void()> raise;
    std::string shown;
  } cases[] = {
      {"memory", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
      {"threads", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
       std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what()},
      {"something not an exception", [] { throw 42; }, "unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ConsoleCapture console;
    auto record = std::make_shared<Record>();
    // The first thread starts; the one it starts before it serves does not.
    auto starts = std::make_shared<std::atomic<int>>(0);
    ConnectionThreads::StartThread start = [starts, raise = c.raise](std::function<void()> body) {
      if (++*starts == 2) raise();
      ConnectionThreads::detached_thread(std::move(body));
    };
    Listening listening(10s);
    ConnectionThreads threads([record](orv::UniqueFd) { record->serve(); }, {8}, start);
    auto serving = std::async(std::launch::async, [&] { threads.serve_accepted(listening.accept()); });
    ShutDownAtExit closer{listening};

    listening.connect();
    EXPECT_TRUE(closed_unanswered(listening.clients.back()));
    EXPECT_TRUE(eventually([&] { return has_line(console, "proxyError Some: cannot start a connection thread: " + c.shown); }))
        << console.text();
    // The server goes on: the next connection is served.
    listening.connect();
    ASSERT_TRUE(record->wait([&] { return record->served == 1; }));
    listening.shut_down();
    ASSERT_EQ(serving.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(serving.get(), orv::StreamError);
  }
}

TEST(ConnectionThreadsTest, WhatServingRaisesIsPrintedAndTheThreadServesTheNext) {
  testing::ConsoleCapture console;
  auto record = std::make_shared<Record>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  Listening listening(10s);
  ConnectionThreads threads(
      [record, calls](orv::UniqueFd) {
        if (++*calls == 1) throw std::bad_alloc();
        record->serve();
      },
      {8});
  auto serving = std::async(std::launch::async, [&] { threads.serve_accepted(listening.accept()); });
  ShutDownAtExit closer{listening};
  listening.connect();
  EXPECT_TRUE(closed_unanswered(listening.clients.back()));
  EXPECT_TRUE(eventually([&] { return has_line(console, std::string("proxyError Some: ") + std::bad_alloc().what()); }))
      << console.text();
  listening.connect();
  ASSERT_TRUE(record->wait([&] { return record->served == 1; }));
}

TEST(ConnectionThreadsTest, NoMoreThanMaxServingAreServedAtOnceAndTheRestWaitTheirTurn) {
  auto record = std::make_shared<Record>();
  record->open = false;
  Listening listening(10s);
  ConnectionThreads threads([record](orv::UniqueFd) { record->serve(); }, {8, 3});
  auto serving = std::async(std::launch::async, [&] { threads.serve_accepted(listening.accept()); });
  ShutDownAtExit closer{listening};
  listening.connect(5);
  ASSERT_TRUE(record->wait([&] { return record->inside == 3; }));
  // Nobody waits in accept while three are served: the other two wait in the
  // listen queue.
  EXPECT_TRUE(eventually([&] { return threads.waiting() == 0 && *listening.inAccept == 0; }));
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> guard(record->mutex);
    EXPECT_EQ(record->inside, 3);
    record->open = true;
  }
  record->changed.notify_all();
  // As the first end, the others are served.
  ASSERT_TRUE(record->wait([&] { return record->served == 5; }));
  listening.connect();
  ASSERT_TRUE(record->wait([&] { return record->served == 6; }));
}

}  // namespace
}  // namespace velmora::server
