#include "orv/connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "orv/http_client.h"
#include "orv/types.h"
#include "support/console_capture.h"
#include "support/env_guard.h"
#include "support/fake_game_server.h"

namespace velmora::orv {
namespace {

using testing::FakeGameServer;
using testing::FakeResponse;

std::pair<Uri, Request> get(const std::string& uri, std::optional<std::string> cookie = std::nullopt) {
  return make_request("UA", cookie, *Uri::parse_absolute(uri), std::nullopt);
}

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(GameConnection, SendsTheRequestBytesAndGivesTheReply) {
  FakeGameServer game;
  game.on("POST", "/actionbar.php",
          FakeResponse::ok("stored").header("Set-Cookie", "a=1").header("Set-Cookie", "b=2"));
  ServerConnection connection = make_server_connection(game.base_uri());
  // The job names another host: it still goes to the connection's server.
  ServerReply reply = send_over_connection(
      connection, make_request("UA", "PHPSESSID=abc", *Uri::parse_absolute("http://elsewhere.test/actionbar.php"),
                               Params{{"action", "set"}, {"text", "a b&c"}}));
  EXPECT_EQ(reply.uri.to_string(), "http://elsewhere.test/actionbar.php");
  EXPECT_EQ(reply.body, "stored");
  EXPECT_EQ(reply.code, (std::array<int, 3>{2, 0, 0}));
  EXPECT_EQ(reply.headers, (HeaderPairs{{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"Content-Length", "6"}}));
  ASSERT_EQ(game.requests().size(), 1u);
  EXPECT_EQ(game.requests()[0].raw,
            "POST /actionbar.php HTTP/1.1\r\nHost: elsewhere.test\r\nCookie: PHPSESSID=abc\r\nUser-Agent: UA\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 23\r\n\r\naction=set&text=a+b%26c");
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator{}));
}

bool eventually(const std::function<bool()>& pred) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// An answered job's socket waits on its thread until the thread closes what it
// put off; only the newest few wait, and a thread that ends closes its own.
TEST(GameConnection, AnsweredSocketsAreClosedWhenTheirThreadIsDone) {
  FakeGameServer game;
  game.on("GET", "/a.php", FakeResponse::ok("a"));
  ServerConnection connection = make_server_connection(game.base_uri());
  testing::ConsoleCapture console;
  drain_deferred_work();  // what earlier tests on this thread left
  const std::size_t before = open_descriptors();
  for (std::size_t jobs = 1; jobs <= kPutOffCloses + 2; ++jobs) {
    EXPECT_EQ(send_over_connection(connection, get(game.base_uri() + "/a.php")).body, "a");
    EXPECT_TRUE(eventually([&] { return open_descriptors() == before + std::min(jobs, kPutOffCloses); }))
        << "after job " << jobs << ": " << open_descriptors() - before << " more descriptors";
  }
  drain_deferred_work();
  EXPECT_TRUE(eventually([&] { return open_descriptors() == before; }));

  std::thread([&] { send_over_connection(connection, get(game.base_uri() + "/a.php")); }).join();
  EXPECT_TRUE(eventually([&] { return open_descriptors() == before; }));
  // A failed job's socket is closed at once.
  game.on("GET", "/gone.php", FakeResponse::hang_up());
  EXPECT_THROW(send_over_connection(connection, get(game.base_uri() + "/gone.php")), std::exception);
  EXPECT_TRUE(eventually([&] { return open_descriptors() == before; }));
}

TEST(GameConnection, JobsOfOneQueueNeverOverlapButQueuesRunSideBySide) {
  FakeGameServer game;
  game.on("GET", "/slow.php", [&game](const testing::RecordedRequest& r) {
    // The page and the chat fetch wait for each other, so that they overlap
    // whenever their queues let them, however slowly the threads get going.
    if (r.query == "p" || r.query == "c") game.wait_for_requests(2);
    return FakeResponse::ok(r.query).with_delay(150);
  });
  ServerConnection pages = make_server_connection(game.base_uri());
  ServerConnection chat = make_server_connection(game.base_uri());
  std::string base = game.base_uri() + "/slow.php?";

  auto first = std::async(std::launch::async, [&] { return send_over_connection(pages, get(base + "1")); });
  ASSERT_TRUE(game.wait_for_requests(1));
  auto second = std::async(std::launch::async, [&] { return send_over_connection(pages, get(base + "2")); });
  EXPECT_EQ(first.get().body, "1");
  EXPECT_EQ(second.get().body, "2");
  EXPECT_EQ(game.max_in_flight(), 1);
  EXPECT_EQ(game.connections_accepted(), 2);  // a new TCP connection per job

  game.clear_requests();
  auto page = std::async(std::launch::async, [&] { return send_over_connection(pages, get(base + "p")); });
  auto line = std::async(std::launch::async, [&] { return send_over_connection(chat, get(base + "c")); });
  EXPECT_EQ(page.get().body, "p");
  EXPECT_EQ(line.get().body, "c");
  EXPECT_EQ(game.max_in_flight(), 2);
}

TEST(GameConnection, AFailedJobLeavesTheNextOneItsOwnConnection) {
  ServerConnection connection = make_server_connection("http://127.0.0.1:" + std::to_string(closed_port()));
  for (int attempt = 0; attempt < 2; ++attempt) {
    testing::ConsoleCapture console;
    EXPECT_THROW(send_over_connection(connection, get("http://127.0.0.1/x.php")), std::exception);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"connchan error: connect: Connection refused"});
  }
}

TEST(GameConnection, AnIdleServerHitsTheReadTimeout) {
  FakeGameServer game;
  game.on("GET", "/stuck.php", FakeResponse::ok("late").with_delay(2000));
  ServerConnection connection = make_server_connection(game.base_uri(), {ClientTimeouts{}.connect_ms, 200});
  testing::ConsoleCapture console;
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(send_over_connection(connection, get(game.base_uri() + "/stuck.php")), StreamError);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  EXPECT_EQ(console.lines(), std::vector<std::string>{"connchan error: read: timeout"});
}

// A server that accepts and never reads: once the socket's buffers are full the
// write waits, for no longer than the idle timeout, and the next job is served.
TEST(GameConnection, AServerThatNeverReadsHitsTheWriteTimeout) {
  FakeGameServer stuck;
  stuck.never_read();
  ServerConnection connection = make_server_connection(stuck.base_uri(), {ClientTimeouts{}.connect_ms, 200});
  testing::ConsoleCapture console;
  auto post = make_request("UA", std::nullopt, *Uri::parse_absolute(stuck.base_uri() + "/big.php"),
                           Params{{"text", std::string(16 * 1024 * 1024, 'w')}});
  auto sent = std::async(std::launch::async, [&] { return send_over_connection(connection, std::move(post)); });
  if (sent.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the write never timed out";
    stuck.stop();  // cuts the connection, so that the write ends after all
  }
  EXPECT_THROW(sent.get(), StreamError);
  EXPECT_EQ(console.lines(), std::vector<std::string>{"connchan error: write: timeout"});
}

TEST(GameConnection, FakeLatency) {
  FakeGameServer game;
  game.on("GET", "/main.php", FakeResponse::ok("main"));
  ServerConnection connection = make_server_connection(game.base_uri());
  {
    testing::EnvGuard latency("VELMORA_FAKE_LATENCY", "250");
    testing::ConsoleCapture console;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send_over_connection(connection, get(game.base_uri() + "/main.php")).body, "main");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(console.text(), "TESTING: Adding fake network latency (250 ms).\n");
    EXPECT_GE(waited, std::chrono::milliseconds(250));
  }
  {
    testing::EnvGuard latency("VELMORA_FAKE_LATENCY", "abc");
    testing::ConsoleCapture console;
    EXPECT_THROW(send_over_connection(connection, get(game.base_uri() + "/main.php")), UserError);
    std::string out = console.text();
    EXPECT_NE(out.find("connchan error: user error (VELMORA_FAKE_LATENCY"), std::string::npos) << out;
    EXPECT_EQ(game.hits("/main.php"), 2);  // the answer was read before the job failed
  }
}

// Takers of one ticket, each starting once the one before it waits in line:
// they run in that order, never two at once, and a turn given back by an
// exception passes on like any other.
TEST(FifoTicket, TurnsComeInTheOrderTakenOneAtATime) {
  struct Case {
    const char* name;
    int takers;
    int throwing;  // the taker whose turn ends in an exception, or -1
  };
  const Case cases[] = {{"one alone", 1, -1}, {"a line of eight", 8, -1}, {"the first throws", 4, 0},
                        {"one in the middle throws", 5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FifoTicket ticket;
    std::mutex mutex;  // guards order
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    {
      FifoTicket::Turn held = ticket.take();  // everyone queues behind this one
      for (int i = 0; i < c.takers; ++i) {
        threads.emplace_back([&, i] {
          try {
            FifoTicket::Turn turn = ticket.take();
            if (inside.fetch_add(1) != 0) overlapped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            {
              std::lock_guard<std::mutex> guard(mutex);
              order.push_back(i);
            }
            inside.fetch_sub(1);
            if (i == c.throwing) throw std::runtime_error("taker failed");
          } catch (const std::runtime_error&) {
          }
        });
        // The next taker starts only once this one waits in line.
        while (ticket.waiting() < static_cast<std::size_t>(i + 1)) std::this_thread::yield();
      }
    }
    for (std::thread& t : threads) t.join();
    std::vector<int> expected(static_cast<std::size_t>(c.takers));
    for (int i = 0; i < c.takers; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(overlapped);
    // Free again: a taker now gets its turn at once.
    FifoTicket::Turn after = ticket.take();
  }
}

}  // namespace
}  // namespace velmora::orv
