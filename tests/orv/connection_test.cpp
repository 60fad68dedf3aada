#include "orv/connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "orv/http_client.h"
#include "orv/types.h"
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

class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~EnvVar() { ::unsetenv(name_); }

 private:
  const char* name_;
};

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
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(send_over_connection(connection, get("http://127.0.0.1/x.php")), std::exception);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("connchan error: connect: Connection refused"), std::string::npos) << out;
  }
}

TEST(GameConnection, AnIdleServerHitsTheReadTimeout) {
  FakeGameServer game;
  game.on("GET", "/stuck.php", FakeResponse::ok("late").with_delay(2000));
  ClientTimeouts saved = client_timeouts();
  set_client_timeouts({saved.connect_ms, 200});
  ServerConnection connection = make_server_connection(game.base_uri());
  ::testing::internal::CaptureStdout();
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(send_over_connection(connection, get(game.base_uri() + "/stuck.php")), StreamError);
  auto waited = std::chrono::steady_clock::now() - start;
  std::string out = ::testing::internal::GetCapturedStdout();
  set_client_timeouts(saved);
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  EXPECT_NE(out.find("connchan error: "), std::string::npos);
}

TEST(GameConnection, FakeLatency) {
  FakeGameServer game;
  game.on("GET", "/main.php", FakeResponse::ok("main"));
  ServerConnection connection = make_server_connection(game.base_uri());
  {
    EnvVar latency("VELMORA_FAKE_LATENCY", "250");
    ::testing::internal::CaptureStdout();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send_over_connection(connection, get(game.base_uri() + "/main.php")).body, "main");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "TESTING: Adding fake network latency (250 ms).\n");
    EXPECT_GE(waited, std::chrono::milliseconds(250));
  }
  {
    EnvVar latency("VELMORA_FAKE_LATENCY", "abc");
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(send_over_connection(connection, get(game.base_uri() + "/main.php")), UserError);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("connchan error: user error (VELMORA_FAKE_LATENCY"), std::string::npos) << out;
    EXPECT_EQ(game.hits("/main.php"), 2);  // the answer was read before the job failed
  }
}

}  // namespace
}  // namespace velmora::orv
