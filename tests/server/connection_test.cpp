// Browser connections as a hostile peer makes them: trickled, silent, never
// reading, garbage, a hundred at once; and the session and server a request
// is given.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <thread>

#include "orv/console.h"
#include "orv/deferred_work.h"
#include "orv/md5.h"
#include "server/chat_road.h"
#include "server/connection_handling.h"
#include "server/background.h"
#include "server/dispatch.h"
#include "server/proxy_server.h"
#include "server/stub_services.h"
#include "server/velmora_process.h"
#include "support/console_capture.h"
#include "support/env_guard.h"
#include "support/fake_game_server.h"
#include "support/temp_env.h"

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A client socket of the test's own.
class Client {
 public:
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  }
  ~Client() { ::close(fd_); }
  bool send(std::string_view bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
  // Everything until the proxy closes (or the time runs out).
  std::string read_all(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string out;
    auto deadline = Clock::now() + timeout;
    char buffer[65536];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  bool closed() const { return closed_; }
  int fd() const { return fd_; }
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }
  // Bytes arrived and not read yet.
  int queued() const {
    int n = 0;
    ::ioctl(fd_, FIONREAD, &n);
    return n;
  }

 private:
  int fd_;
  bool closed_ = false;
};

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    game->session = "5e551011c00c1e";
    serve_tiny_game(game_server, game);
  }
  ~ConnectionTest() override { stop(); }

  void start(int idle_ms = 5000, int request_ms = 5000) {
    auto services = stubs.services();
    start_with(
        [services, road_end = road_end](const orv::Uri& uri, const orv::OptParams& params,
                                        const server::RequestSession& session) {
          orv::Response response = server::proxy_handler(services, uri, params, session);
          if (*road_end) (*road_end)(session);
          return response;
        },
        idle_ms, request_ms);
  }
  // The proxy with another request handler; chat paths go the chat road.
  void start_with(server::Handler request, int idle_ms = 5000, int request_ms = 5000) {
    server::ServerSettings settings;
    settings.mainServer = game_server.base_uri() + "/";
    settings.portText = std::to_string(free_port());
    settings.browserIdleMs = idle_ms;
    settings.browserRequestMs = request_ms;
    auto services = stubs.services();
    proxy = std::make_unique<server::ProxyServer>(
        settings, std::move(request),
        [services](const orv::Uri& uri, const orv::OptParams& params, const server::RequestSession& session) {
          return server::chat_handler(*services, uri, params, session);
        });
    serving = std::thread([this] {
      try {
        proxy->serve();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  }
  void stop() {
    if (proxy) proxy->stop();
    if (serving.joinable()) serving.join();
    proxy.reset();
  }
  int port() const { return proxy->port(); }
  std::string get(const std::string& target) {
    return exchange(port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  bool printed_start(const std::string& prefix, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    for (auto deadline = Clock::now() + wait; Clock::now() < deadline;) {
      for (const std::string& line : console.lines())
        if (line.rfind(prefix, 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Called with the session of each page request once its road has run; set before start().
  using RoadEnd = std::function<void(const server::RequestSession&)>;
  std::shared_ptr<RoadEnd> road_end = std::make_shared<RoadEnd>();

  // A value set in the developer's environment would override the choice of game server and lead
  // requests away from the fake one.
  EnvGuard no_server{"VELMORA_SERVER", std::nullopt};
  TempEnv env;
  FakeGameServer game_server;
  std::shared_ptr<TinyGame> game = std::make_shared<TinyGame>();
  StubServices stubs;
  ConsoleCapture console;
  // Declared after the game server, stubs and console, so it is destroyed before the things its
  // handlers use.
  std::unique_ptr<server::ProxyServer> proxy;
  std::thread serving;
};

TEST_F(ConnectionTest, ATricklingClientIsCutOffAtTheRequestDeadline) {
  // The client sends 249 bytes at 50 ms each, about 12 seconds in all. No gap comes near the idle
  // limit of 5000 ms, so only the 600 ms request deadline can close the connection within the 3
  // seconds checked below.
  start(5000, 600);
  Client client(port());
  auto began = Clock::now();
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (char c : std::string("GET /main.php HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ") + std::string(200, 'a')) {
      if (stop || !client.send(std::string(1, c))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::string answer = client.read_all();
  // Set before the join, so the sender stops at its next byte even if its sends still succeed. It
  // is atomic because two threads use it.
  stop = true;
  trickle.join();
  EXPECT_TRUE(client.closed());
  EXPECT_EQ(answer, "");
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(3));
  EXPECT_TRUE(printed_start("recverror "));
  EXPECT_EQ(get("/favicon.ico").rfind("HTTP/1.1 ", 0), 0u);  // the server goes on
}

TEST_F(ConnectionTest, ASilentClientIsClosedAfterTheIdleTime) {
  // The limits are the other way round from the trickling test: the request limit of 5000 ms lies
  // beyond the 3 second bound, so the close must come from the idle limit.
  start(300, 5000);
  Client client(port());
  auto began = Clock::now();
  EXPECT_EQ(client.read_all(), "");
  EXPECT_TRUE(client.closed());
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(3));
  EXPECT_TRUE(printed_start("recverror ErrorMisc \"read: timeout\""));
}

TEST_F(ConnectionTest, AClientThatNeverReadsDoesNotHoldItsThread) {
  start(300, 5000);
  // Far more than the sockets between proxy and client can buffer, so the proxy's write has to
  // stall when nobody reads.
  const std::string big(32 * 1024 * 1024, 'x');
  game_server.on("GET", "/favicon.ico", FakeResponse::ok(big));
  Client client(port());
  client.send("GET /favicon.ico HTTP/1.1\r\n\r\n");
  // Not reading: once the answer has begun to arrive, the proxy's writes stall.
  for (auto deadline = Clock::now() + std::chrono::seconds(30); client.queued() == 0 && Clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(client.queued(), 0);
  // Five times the idle limit of 300 ms, so the stalled write has timed out before the first read.
  // What read_all then finds is the buffered part of the answer followed by the close, hence less
  // than the full size.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::string answer = client.read_all();
  EXPECT_TRUE(client.closed());
  EXPECT_LT(answer.size(), big.size());
}

// The page's turn is given back before its answer is written, so a browser that
// stops reading holds up no other page while its write waits.
TEST_F(ConnectionTest, ABrowserThatNeverReadsDoesNotHoldTheNextPage) {
  start(8000, 10000);
  const std::string big(32 * 1024 * 1024, 'x');
  game_server.on("GET", "/plain.php", [&big](const RecordedRequest& r) {
    return FakeResponse::ok(r.query == "big" ? big : "small");
  });
  Client stalled(port());
  stalled.send("GET /plain.php?big HTTP/1.1\r\n\r\n");
  for (auto deadline = Clock::now() + std::chrono::seconds(30); stalled.queued() == 0 && Clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The next page proves something only if the first answer is already being written, so the test
  // stops here when no byte has arrived.
  ASSERT_GT(stalled.queued(), 0);
  // Well within the stalled write's timeout of eight seconds.
  std::string next = exchange(port(), "GET /plain.php?small HTTP/1.1\r\n\r\n", std::chrono::seconds(4));
  // The four characters skipped are the blank line that ends the headers, which leaves the body.
  EXPECT_EQ(next.substr(next.find("\r\n\r\n") + 4), "small");
}

TEST_F(ConnectionTest, GarbageCostsOnlyItsOwnConnection) {
  start();
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"binary noise", std::string("\x00\x01\x02\xff\r\n\r\n", 8)},
      {"a request line of one word", "GET\r\n\r\n"},
      {"an unreadable target", "GET /a<b>%zz HTTP/1.1\r\n\r\n"},
      {"a length that is no number", "POST /main.php HTTP/1.1\r\nContent-Length: ten\r\n\r\n"},
      {"an unknown transfer coding", "POST /main.php HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nabc"},
      {"a body cut short", "POST /main.php HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"},
      {"a header line past the limit", "GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n"},
      {"a chunk size past the limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n"},
      {"nothing at all", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(port());
    client.send(c.bytes);
    client.finish_sending();
    EXPECT_EQ(client.read_all(), "");
    EXPECT_TRUE(client.closed());
  }
  EXPECT_TRUE(printed_start("recverror "));
  EXPECT_EQ(get("/favicon.ico").rfind("HTTP/1.1 ", 0), 0u);
  EXPECT_EQ(stubs.count("intercept"), 0);
}

TEST_F(ConnectionTest, AHundredConnectionsAtOnceAreAllAnswered) {
  start();
  game_server.on("GET", "/favicon.ico", FakeResponse::ok("icon"));
  game_server.on("GET", "/plain.php", [](const RecordedRequest& r) { return FakeResponse::ok("page " + r.query); });
  constexpr int kClients = 100;
  // Sized before the threads start, so each thread writes its own element and no lock is needed.
  // The elements are read only after the joins.
  std::vector<std::string> answers(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      // Even clients take the chat path and odd ones the page path. The odd ones send their index
      // as the query, so an answer delivered to the wrong connection would show.
      answers[i] = i % 2 == 0 ? get("/favicon.ico") : get("/plain.php?" + std::to_string(i));
    });
  for (auto& t : clients) t.join();
  for (int i = 0; i < kClients; ++i) {
    std::string body = answers[i].substr(answers[i].find("\r\n\r\n") + 4);
    EXPECT_EQ(body, i % 2 == 0 ? "icon" : "page " + std::to_string(i)) << i;
  }
}

TEST_F(ConnectionTest, AFailedJobClosesItsConnectionAndTheWorkerGoesOn) {
  start();
  game_server.on("GET", "/broken.php", FakeResponse::hang_up());
  game_server.on("GET", "/plain.php", FakeResponse::ok("plain"));
  // When the game server hangs up, the browser gets no error page, just a closed connection. The
  // reason appears on the console.
  EXPECT_EQ(get("/broken.php"), "");
  EXPECT_TRUE(printed_start("mseq Some: "));
  EXPECT_TRUE(printed_start("proxyError Some: "));
  std::string next = get("/plain.php");
  EXPECT_EQ(next.substr(next.find("\r\n\r\n") + 4), "plain");
}

// What a request put off runs once the browser has seen the end of its
// connection: after the whole answer, or at once when the request failed; the
// failure is printed after it.
TEST_F(ConnectionTest, TheBrowserSeesItsConnectionEndBeforeTheWorkPutOffRuns) {
  const struct {
    const char* what;
    bool fails;
    std::vector<std::string> lines;
  } cases[] = {
      {"an answered request", false, {"the work put off ran"}},
      {"a failed request", true, {"mseq Some: broken", "the work put off ran", "proxyError Some: broken"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t lines_before = console.lines().size();
    std::atomic<int> browser{-1};
    std::promise<bool> saw_end;
    start_with([&](const orv::Uri&, const orv::OptParams&, const server::RequestSession&) {
      orv::put_off_work([&] {
        // Bounded, so that a wrong order fails instead of hanging.
        pollfd p{browser.load(), POLLRDHUP, 0};
        bool ended = ::poll(&p, 1, 10000) == 1 && (p.revents & POLLRDHUP) != 0;
        orv::print_line("the work put off ran");
        saw_end.set_value(ended);
      });
      if (c.fails) throw std::runtime_error("broken");
      orv::Response response;
      response.code = {2, 0, 0};
      response.reason = "OK";
      response.body = "sent";
      return response;
    });
    Client client(port());
    browser = client.fd();
    ASSERT_TRUE(client.send("GET /page.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_TRUE(saw_end.get_future().get());
    std::string answer = client.read_all();
    EXPECT_EQ(answer.empty() ? "" : answer.substr(answer.find("\r\n\r\n") + 4), c.fails ? "" : "sent");
    if (c.fails) {
      ASSERT_TRUE(printed_start("proxyError Some: "));  // the connection's last line
    }
    stop();
    std::vector<std::string> lines = console.lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(ConnectionTest, RunningOutOfDescriptorsOnlyPausesTheAcceptLoop) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers test memory through a pipe of their own; without a free
  // descriptor they report sound objects as broken.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  start();
  game_server.on("GET", "/favicon.ico", FakeResponse::ok("icon"));
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  int open_now = 0;
  for (int fd = 0; fd < 4096; ++fd) open_now += ::fcntl(fd, F_GETFD) != -1;
  rlimit tight = old;
  // Leaves about twelve descriptors to open. The twelve connections tried below would need 24, two
  // each, so they must run out.
  tight.rlim_cur = static_cast<rlim_t>(open_now + 12);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Held by pointer so that each socket has one owner: a copied Client would close the same
  // descriptor twice. Keeping them here also holds the descriptors in use while the proxy tries to
  // accept.
  std::vector<std::unique_ptr<Client>> clients;
  try {
    // Each connection costs this process two descriptors: the client's and the
    // proxy's accepted one, until accept finds none left.
    for (int i = 0; i < 12; ++i) clients.push_back(std::make_unique<Client>(port()));
  } catch (const std::exception&) {
  }
  // Gives the accept loop time to meet the failure while the limit is still tight.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The clients are dropped and the old limit is put back before the next request, which needs
  // descriptors of its own. The limit belongs to the whole process, so later tests would otherwise
  // inherit it.
  clients.clear();
  ::setrlimit(RLIMIT_NOFILE, &old);
  std::string answer = get("/favicon.ico");
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "icon");
}

// The check runs on the page's own thread once the page is answered; only a due
// update goes to the background.
TEST_F(ConnectionTest, APageChecksForADueDataUpdateAfterItsAnswer) {
  // Work the test leaves after the first page's own runs once the check is done,
  // and gives the lanes the check left work in.
  using Lanes = std::shared_ptr<server::BackgroundLanes>;
  auto checked = std::make_shared<std::promise<Lanes>>();
  std::future<Lanes> lanes_after_check = checked->get_future();
  *road_end = [checked, first = std::make_shared<std::atomic<bool>>(true)](const server::RequestSession& session) {
    if (first->exchange(false))
      orv::put_off_work([checked, lanes = session.background] { checked->set_value(lanes); });
  };
  start();
  game_server.on("GET", "/plain.php", FakeResponse::ok("plain"));
  std::string answer = get("/plain.php");
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "plain");
  ASSERT_TRUE(stubs.wait_for_update_checks(1));
  ASSERT_EQ(lanes_after_check.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // With no update due, the check left nothing in the data lane.
  EXPECT_TRUE(lanes_after_check.get()->data.idle());
  EXPECT_EQ(stubs.count("update"), 0);
  stubs.set_update_due(true);
  answer = get("/plain.php");
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "plain");
  EXPECT_TRUE(stubs.wait_for("update"));
}

// The game connections of a page and of its status refresh are all closed once
// the page is answered and the refresh done.
TEST_F(ConnectionTest, AnsweredPagesLeaveNoGameConnectionOpen) {
  start();
  auto body = [](const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); };
  auto descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  auto settles_at = [&](long count) {
    for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
      if (descriptors() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // The count once it has stayed the same for a while: what the first page left
  // running after its answer has ended.
  auto stable_count = [&] {
    long seen = descriptors();
    for (int same = 0; same < 20;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      long now = descriptors();
      same = now == seen ? same + 1 : 0;
      seen = now;
    }
    return seen;
  };
  game_server.on("GET", "/plain.php", FakeResponse::ok("plain"));
  ASSERT_EQ(body(get("/plain.php")), "plain");
  const long before = stable_count();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(body(get("/plain.php")), "plain");
  EXPECT_TRUE(settles_at(before)) << descriptors() - before << " more descriptors";
}

TEST_F(ConnectionTest, LeadingSlashesCountAsOne) {
  start();
  game_server.on("GET", "/plain.php", FakeResponse::ok("plain"));
  // In a URI reference, text after two leading slashes names a host, so "//plain.php?a=1" would be
  // read as the host plain.php unless the slashes are reduced to one first.
  for (const char* target : {"//plain.php?a=1", "///plain.php?a=1"}) {
    SCOPED_TRACE(target);
    int before = stubs.count("printer");
    std::string answer = get(target);
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "plain");
    EXPECT_EQ(stubs.count("printer"), before + 1);
  }
  for (const ServiceCall& call : stubs.calls()) {
    if (call.what == "printer") {
      EXPECT_EQ(call.requestUri, "/plain.php?a=1");
    }
  }
}

// Browsers send a "%" that begins no escape as it is: the page is served, the
// game gets the target byte for byte, and the scripts get the "%" in the
// decoded parameters.
TEST_F(ConnectionTest, ABarePercentInTheTargetIsRelayedAsSent) {
  start();
  game_server.on("GET", "/plain.php", FakeResponse::ok("plain"));
  const struct {
    std::string target;  // as the browser sends it
    std::string relayed;
    orv::Params params;
  } cases[] = {
      {"/plain.php?q=100%", "/plain.php?q=100%", {{"q", "100%"}}},
      {"/plain.php?a=%zz&b=%4&c=%&d=%41", "/plain.php?a=%zz&b=%4&c=%&d=%41",
       {{"a", "%zz"}, {"b", "%4"}, {"c", "%"}, {"d", "A"}}},
      {"/plain.php?%=%%25", "/plain.php?%=%%25", {{"%", "%%"}}},
      {"//plain.php?q=%", "/plain.php?q=%", {{"q", "%"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    game_server.clear_requests();
    std::string answer = exchange(port(), "GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "plain");
    ASSERT_EQ(game_server.hits("/plain.php"), 1);
    for (const RecordedRequest& sent : game_server.requests()) {
      if (sent.path == "/plain.php") {
        EXPECT_EQ(sent.raw.substr(0, sent.raw.find("\r\n")), "GET " + c.relayed + " HTTP/1.1");
      }
    }
    std::vector<ServiceCall> calls = stubs.calls();
    auto printer = std::find_if(calls.rbegin(), calls.rend(), [](const ServiceCall& call) { return call.what == "printer"; });
    ASSERT_NE(printer, calls.rend());
    EXPECT_EQ(printer->requestUri, c.relayed);
    ASSERT_TRUE(printer->params);
    ASSERT_GE(printer->params->size(), c.params.size());
    EXPECT_EQ(orv::Params(printer->params->begin(), printer->params->begin() + c.params.size()), c.params);
  }
  for (const std::string& line : console.lines()) EXPECT_NE(line.rfind("recverror ", 0), 0u) << line;
}

// A blank between a header's name and its colon ("Host : evil.example") is
// refused with 400, whichever header it is and wherever it stands; nothing
// reaches the game. A folded line is one value, as before.
TEST_F(ConnectionTest, AHeaderNameWithABlankIsABadRequest) {
  start();
  game_server.on("GET", "/favicon.ico", FakeResponse::ok("icon"));
  game_server.on("POST", "/plain.php", FakeResponse::ok("posted"));
  const std::string get = "GET /favicon.ico HTTP/1.1\r\n";
  const struct {
    const char* what;
    std::string bytes;
    std::string console;
  } cases[] = {
      {"Host with a blank", get + "Host : evil.example\r\n\r\n",
       "recverror ErrorParse \"parseRequestHead header name holds a blank: [Host ]\""},
      {"Host with a tab", get + "Host\t: evil.example\r\n\r\n",
       "recverror ErrorParse \"parseRequestHead header name holds a blank: [Host ]\""},
      {"after a good Host", get + "Host: 127.0.0.1\r\nCookie : PHPSESSID=x\r\n\r\n",
       "recverror ErrorParse \"parseRequestHead header name holds a blank: [Cookie ]\""},
      {"a length with a blank", "POST /plain.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length : 3\r\n\r\na=1",
       "recverror ErrorParse \"parseRequestHead header name holds a blank: [Content-Length ]\""},
      {"in a chunked body's trailer",
       "POST /plain.php HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\na=1\r\n0\r\n"
       "Host : evil.example\r\n\r\n",
       "recverror ErrorParse \"receiveHTTP trailer header name holds a blank: [Host ]\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t seen = game_server.requests().size();
    std::string answer = exchange(port(), c.bytes);
    EXPECT_EQ(answer, "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                      "X-Content-Type-Options: nosniff\r\n\r\n"
                      "velmora cannot read this request: a header name holds a blank before its colon\n");
    EXPECT_TRUE(printed_start(c.console));
    EXPECT_EQ(game_server.requests().size(), seen);
  }
  EXPECT_EQ(stubs.count("intercept"), 0);

  // A folded line joins the value before it; a blank before a colon inside a
  // value is no name.
  std::string answer = exchange(port(), get + "Host: 127.0.0.1\r\nX-Note: a\r\n Host : evil.example\r\n\r\n");
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "icon");
  ASSERT_TRUE(game_server.last_request());
  EXPECT_EQ(game_server.last_request()->header("Host"), game_server.host_and_port());
}

// A page that made its own name point at 127.0.0.1 reaches the proxy under that
// name: only the proxy's loopback names are served.
TEST_F(ConnectionTest, OnlyTheProxysOwnHostIsServed) {
  start();
  game_server.on("GET", "/favicon.ico", FakeResponse::ok("icon"));
  const std::string own = std::to_string(port());
  const struct {
    // Letter case does not matter and the port may be left out, but a given port must be the
    // proxy's own. A loopback name at the front of a longer host is not enough, and with two Host
    // lines one foreign name refuses the request.
    std::string head;     // the Host lines, or none
    std::string refused;  // the host the refusal names; empty when served
  } cases[] = {
      {"Host: 127.0.0.1:" + own, ""},
      {"Host: 127.0.0.1", ""},
      {"Host: LocalHost:" + own, ""},
      {"Host: [::1]:" + own, ""},
      {"", ""},  // HTTP/1.0 without Host
      {"Host: evil.example:" + own, "evil.example:" + own},
      {"Host: evil.example", "evil.example"},
      {"Host: 127.0.0.1:1", "127.0.0.1:1"},
      {"Host: localhost.evil.example:" + own, "localhost.evil.example:" + own},
      {"Host: 127.0.0.1:" + own + "\r\nHost: evil.example", "evil.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    // Counted before each request to show that a refusal happens before the game server is
    // contacted, while a served request reaches it exactly once.
    std::size_t seen = game_server.requests().size();
    std::string answer =
        exchange(port(), "GET /favicon.ico HTTP/1.1\r\n" + (c.head.empty() ? "" : c.head + "\r\n") + "\r\n");
    if (c.refused.empty()) {
      EXPECT_EQ(answer, "HTTP/1.1 200 \r\n\r\nicon");
      EXPECT_EQ(game_server.requests().size(), seen + 1);
    } else {
      EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 403 Forbidden");
      EXPECT_NE(answer.find("Content-Type: text/plain"), std::string::npos);
      EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4),
                "velmora answers only requests for 127.0.0.1, localhost or [::1]; refused host: " + c.refused + "\n");
      EXPECT_EQ(game_server.requests().size(), seen);
    }
  }
  EXPECT_TRUE(printed_start("Refused a request for another host: \"evil.example:" + own + "\""));

  // The body is plain text without the host's control bytes; the console line
  // shows them escaped.
  std::string answer = exchange(port(), "GET / HTTP/1.1\r\nHost: evil\x1b[2J\x7f.example\r\n\r\n");
  // Only the ESC and DEL bytes are removed. The "[2J" between them is printable text and stays,
  // but without its ESC it no longer acts as a terminal command.
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4),
            "velmora answers only requests for 127.0.0.1, localhost or [::1]; refused host: evil[2J.example\n");
  EXPECT_TRUE(printed_start("Refused a request for another host: \"evil\\ESC[2J\\DEL.example\""));

  // A long host is named by its first 256 bytes, on the console as in the answer.
  const std::string long_host = std::string(256, 'a') + "TAIL";
  // The 256 letters are followed directly by other text, so a cut one byte late would let a T
  // through and a cut one byte early would lose an a.
  answer = exchange(port(), "GET / HTTP/1.1\r\nHost: " + long_host + "\r\n\r\n");
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4),
            "velmora answers only requests for 127.0.0.1, localhost or [::1]; refused host: " + std::string(256, 'a') + "\n");
  EXPECT_TRUE(printed_start("Refused a request for another host: \"" + std::string(256, 'a') + "\""));
}

// The game server of a request, rule by rule.
TEST(ServerChoice, FollowsTheRulesInOrder) {
  TempEnv env;
  EnvGuard no_server("VELMORA_SERVER", std::nullopt);
  server::SessionDb db;
  server::ServerSettings settings;
  // Sessions are stored under the MD5 of the cookie value, and facts hashes in the same way. The
  // value "stored" therefore finds this entry, while "new" finds none.
  const std::string stored_id = orv::get_md5("stored");
  db.registerSession(stored_id, *orv::Uri::parse_absolute("http://stored.invalid/"), "Quendry3");

  auto facts = [](std::string uri, orv::OptParams params, std::optional<std::string> session) {
    server::RequestFacts f;
    f.uri = orv::make_uri(uri);
    f.params = std::move(params);
    if (session) {
      f.cookie = "PHPSESSID=" + *session;
      f.sessionId = orv::get_md5(*session);
    }
    return f;
  };
  const orv::Params quendry{{"loginname", "QUENDRY3"}, {"password", ""}};
  const struct {
    // A submitted login name wins over the stored session, but only when there is a cookie. The
    // developer names are tested at their edges: number 10 gets the development server, 0 and 11
    // do not, and letter case is ignored.
    const char* what;
    server::RequestFacts facts;
    std::optional<std::string> name;
    std::string server;
  } cases[] = {
      {"no cookie", facts("/main.php", std::nullopt, std::nullopt), std::nullopt, settings.mainServer},
      {"a stored session", facts("/main.php", std::nullopt, "stored"), "Quendry3", "http://stored.invalid/"},
      {"a login form ignores the stored server", facts("/login.php", quendry, "stored"), "QUENDRY3", settings.devServer},
      {"a login form without a cookie has no name", facts("/login.php", quendry, std::nullopt), std::nullopt,
       settings.mainServer},
      {"Quendry11 is no developer", facts("/login.php", orv::Params{{"loginname", "Quendry11"}}, "new"), "Quendry11",
       settings.mainServer},
      {"Quendry0 neither", facts("/login.php", orv::Params{{"loginname", "quendry0"}}, "new"), "quendry0",
       settings.mainServer},
      {"Quendry10 is", facts("/login.php", orv::Params{{"loginname", "quendry10"}}, "new"), "quendry10",
       settings.devServer},
      {"a GET of the login page keeps the stored server", facts("/login.php", std::nullopt, "stored"), "Quendry3",
       "http://stored.invalid/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The name is worked out first, because choose_server takes it as an input beside the request
    // facts.
    std::optional<std::string> name = server::character_name(c.facts, db);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(server::choose_server(settings, c.facts, name, db), c.server);
  }
  // Set last because it overrides the other rules: cases[1] is the stored session, which would
  // otherwise lead to its own server.
  no_server.set("http://forced.invalid:81/");
  EXPECT_EQ(server::choose_server(settings, cases[1].facts, "Quendry3", db), "http://forced.invalid:81/");
}

// What one session map answers is what the file holds: after a restart, after a
// second login of the same session, and for a session it has not seen.
TEST(SessionMap, AnswersWhatTheFileHolds) {
  TempEnv env;
  const auto server_a = *orv::Uri::parse_absolute("http://a.invalid/");
  const auto server_b = *orv::Uri::parse_absolute("http://b.invalid:8080/");
  {
    // The inner scope ends this map before the next one is made, so what the next one answers can
    // only come from the file.
    server::SessionDb first;
    EXPECT_EQ(first.character_name("s1"), std::nullopt);
    first.registerSession("s1", server_a, "Alda");
    EXPECT_EQ(first.character_name("s1"), "Alda");
  }
  server::SessionDb db;
  EXPECT_EQ(db.character_name("s1"), "Alda");
  EXPECT_EQ(db.server_url("s1"), "http://a.invalid/");
  db.registerSession("s1", server_b, "Brin");
  EXPECT_EQ(db.character_name("s1"), "Brin");
  EXPECT_EQ(db.server_url("s1"), "http://b.invalid:8080/");
  // Asking before the session is registered must not fix the answer: the lookup after the
  // registration has to find the new name.
  EXPECT_EQ(db.server_url("s2"), std::nullopt);
  db.registerSession("s2", server_a, "Cora");
  EXPECT_EQ(db.character_name("s2"), "Cora");

  // Opened while the earlier map is still alive, so its entries must have been written when they
  // were registered and not at destruction.
  server::SessionDb reopened;
  EXPECT_EQ(reopened.character_name("s1"), "Brin");
  EXPECT_EQ(reopened.server_url("s2"), "http://a.invalid/");
}

}  // namespace
}  // namespace velmora::testing
