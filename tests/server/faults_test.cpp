// The velmora executable under faults: a game server that stalls, answers
// garbage, hangs up or redirects for ever; the proxy killed in the middle of
// its work; a state directory that cannot be written; a crowd of browsers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "orv/html_text.h"
#include "orv/unique_fd.h"
#include "server/proxy_process_fixture.h"
#include "state/state_files.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int kGameTimeoutMs = 1500;
const std::string kOtherCookie = "PHPSESSID=0th3r5e5510n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The descriptors a process holds.
int open_descriptors(pid_t pid) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++count;
  return count;
}

class FaultTest : public ProxyProcessTest {
 protected:
  void start_with_short_timeout() { start({{"VELMORA_GAME_TIMEOUT_MS", std::to_string(kGameTimeoutMs)}}); }

  // The console lines printed since the mark (a count of lines).
  std::vector<std::string> lines_since(std::size_t mark) const {
    std::vector<std::string> all = proxy->lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }
  std::size_t mark() const { return proxy->lines().size(); }
  // Waits for a line that begins with the prefix and holds the part.
  bool wait_for(const std::string& prefix, const std::string& part, std::size_t since = 0) {
    return proxy->wait_for_line([&](const std::string&) {
      for (const std::string& line : lines_since(since))
        if (line.rfind(prefix, 0) == 0 && contains(line, part)) return true;
      return false;
    });
  }

  bool running() { return !proxy->wait_exit(milliseconds(0)); }
  // Waits until the proxy holds no more descriptors than that; false when the
  // time ran out.
  bool descriptors_come_back(int count, milliseconds timeout = std::chrono::seconds(20)) {
    for (auto until = Clock::now() + timeout;; std::this_thread::sleep_for(milliseconds(50))) {
      if (open_descriptors(proxy->pid()) <= count) return true;
      if (Clock::now() >= until) return false;
    }
  }
  // The proxy's descriptors once the background work of the last request ended:
  // a count that held for 20 looks 10 ms apart (or the last one after 10 s).
  int settled_descriptors() {
    int count = open_descriptors(proxy->pid());
    for (int same = 0, looks = 0; same < 20 && looks < 1000; ++looks) {
      std::this_thread::sleep_for(milliseconds(10));
      int now = open_descriptors(proxy->pid());
      same = now == count ? same + 1 : 0;
      count = now;
    }
    return count;
  }
  std::string main_page() { return get("/main.php", cookie()); }
};

// While one page waits on a game server that stopped in the middle of its
// answer, chat goes on for every session; the page fails once the idle timeout
// has passed, the other session's page follows, and the next page works.
TEST_F(FaultTest, AGameServerStalledMidBodyFailsThePageAfterTheIdleTimeout) {
  start_with_short_timeout();
  log_in();
  EXPECT_TRUE(contains(main_page(), "Welcome, Bob."));
  const int descriptors = settled_descriptors();
  server.on("GET", "/stall.php",
            FakeResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<html>half a pa")
                .then_stall(60 * 1000));

  std::atomic<bool> stalled_done{false};
  std::string stalled;
  Clock::duration stalled_took{};
  std::thread page([&] {
    auto t0 = Clock::now();
    stalled = get("/stall.php", cookie());
    stalled_took = Clock::now() - t0;
    stalled_done = true;
  });
  while (server.hits("/stall.php") == 0) std::this_thread::sleep_for(milliseconds(5));

  std::string other_page;
  std::thread other([&] { other_page = get("/main.php", kOtherCookie); });

  for (const std::string& session : {cookie(), kOtherCookie}) {
    SCOPED_TRACE(session);
    std::string chat = get("/newchatmessages.php", session);
    EXPECT_EQ(chat.rfind("HTTP/1.1 200 \r\n\r\n", 0), 0u) << chat;
    EXPECT_FALSE(stalled_done) << "chat waited for the stalled page";
  }
  page.join();
  other.join();

  EXPECT_GE(stalled_took, milliseconds(kGameTimeoutMs));
  EXPECT_EQ(stalled.rfind(kOwnPageHead, 0), 0u) << stalled;
  EXPECT_TRUE(contains(stalled, "intercept.lua error: ")) << stalled;
  EXPECT_TRUE(contains(stalled, "read: timeout")) << stalled;
  EXPECT_TRUE(wait_for("connchan error: ", "read: timeout"));
  EXPECT_EQ(other_page, kPageHead + game_page("/login.php")) << "the other session's page";
  EXPECT_TRUE(contains(main_page(), "Welcome, Bob.")) << "the next page";
  // The other session's entry holds two game-server connections, which connect
  // only for a job.
  EXPECT_TRUE(descriptors_come_back(descriptors)) << open_descriptors(proxy->pid()) << " > " << descriptors;
  EXPECT_TRUE(running());
}

// Each broken answer fails the fetch with its own failure text: on the page
// road of a logged-in session as a red notice, without state and on the chat
// road as a job failure that closes the browser connection unanswered.
TEST_F(FaultTest, BrokenAnswersFailTheirFetchAndTheNextPageWorks) {
  start_with_short_timeout();
  log_in();
  EXPECT_TRUE(contains(main_page(), "Welcome, Bob."));
  const int descriptors = settled_descriptors();
  const struct {
    const char* what;
    FakeResponse answer;
    std::string failure;  // the text the failure shows on the console and the page
  } cases[] = {
      {"garbage for a status line", FakeResponse::raw_bytes("garbage\r\n\r\n"),
       "getresp: Left (ErrorParse \"parseResponseHead Response status line parse failure: garbage\")"},
      {"a status code outside every class", FakeResponse::raw_bytes("HTTP/1.1 999 Odd\r\n\r\n"),
       "getresp: Left (ErrorParse \"Invalid response: Response code 999 not recognised\")"},
      {"a transfer coding other than chunked",
       FakeResponse::raw_bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx"),
       "getresp: Left (ErrorParse \"switchResponse Unknown Transfer-Encoding\")"},
      {"a length that is no number", FakeResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nxx"),
       "getresp: Left (ErrorParse \"unrecognized content-length value 12abc\")"},
      {"a negative length", FakeResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nxx"),
       "getresp: Left (ErrorParse \"unrecognized content-length value -5\")"},
      {"noise without a line end", FakeResponse::raw_bytes(std::string("\x01\xff\x00\x7f", 4)),
       "read_head_lines: end of file before the end of the head"},
      {"a hang-up before any answer", FakeResponse::hang_up(), "read_head_lines: end of file before the end of the head"},
      {"a redirect to itself", FakeResponse::redirect("/fault.php"), "too many redirects (more than 20)"},
      {"a redirect to its own absolute address", FakeResponse::redirect(server.base_uri() + "/fault.php"),
       "too many redirects (more than 20)"},
      {"a redirect to a server that refuses connections",
       FakeResponse::redirect("http://127.0.0.1:" + std::to_string(free_port()) + "/gone.php"),
       "simpleHTTP [Left (ErrorMisc \"connect: Connection refused\")]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.on("GET", "/fault.php", c.answer);
    server.on("GET", "/favicon.ico", c.answer);

    std::size_t before = mark();
    std::string page = get("/fault.php", cookie());
    EXPECT_EQ(page.rfind(kOwnPageHead, 0), 0u) << page;
    EXPECT_TRUE(contains(page, "intercept.lua error: ")) << page;
    EXPECT_TRUE(contains(page, orv::html_escape(c.failure))) << page;  // the notice shows it as text
    EXPECT_TRUE(contains(page, "{No page loaded.}")) << page;

    EXPECT_EQ(get("/fault.php"), "") << "without state";
    EXPECT_TRUE(wait_for("mseq Some: ", c.failure, before));
    EXPECT_EQ(get("/favicon.ico"), "") << "chat";
    EXPECT_TRUE(wait_for("msw Some: ", c.failure, before));
    EXPECT_TRUE(wait_for("proxyError Some: ", c.failure, before));

    EXPECT_TRUE(contains(main_page(), "Welcome, Bob.")) << "the next page";
  }
  EXPECT_TRUE(descriptors_come_back(descriptors)) << open_descriptors(proxy->pid()) << " > " << descriptors;
  EXPECT_TRUE(running());
}

// Files of the state directory as the proxy leaves them: state files, its
// temporary files and the session database.
struct StateDirectory {
  std::vector<std::string> state_files;
  std::vector<std::string> temp_files;
  std::vector<std::string> others;
};

StateDirectory list_state_directory(const std::string& dir) {
  StateDirectory found;
  regex_t temp;
  regcomp(&temp, "^temp-file[0-9]+\\.tmp$", REG_EXTENDED | REG_NOSUB);
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 6 && name.ends_with(".state")) found.state_files.push_back(name);
    else if (regexec(&temp, name.c_str(), 0, nullptr, 0) == 0) found.temp_files.push_back(name);
    else found.others.push_back(name);
  }
  regfree(&temp);
  return found;
}

// Waits up to the timeout for a file whose name begins with the prefix to be
// made in the directory; false when none was.
bool wait_for_new_file(const std::string& dir, const std::string& prefix, milliseconds timeout) {
  orv::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch || ::inotify_add_watch(watch.get(), dir.c_str(), IN_CREATE) < 0) return false;
  for (auto until = Clock::now() + timeout; Clock::now() < until;) {
    pollfd p{watch.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    alignas(inotify_event) char buffer[4096];
    ssize_t n = ::read(watch.get(), buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && std::string(event->name).rfind(prefix, 0) == 0) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

// Every state file a killed proxy leaves reads back whole, and the proxy started
// again goes on from them.
TEST_F(FaultTest, StateFilesReadBackAfterTheProxyIsKilledAtRandomMoments) {
  // Large files that change on every page, so that saves take a while.
  write_file(env.dir() + "/scripts/process-page.lua", R"(
local n = (tonumber(get_state("ascension", "pages")) or 0) + 1
set_state("ascension", "pages", tostring(n))
set_state("ascension", "blob", string.rep(n .. ";", 200000))
return text
)");
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_ms(20, 300);
  const std::string state_dir = env.base() + "state";

  auto pages_on_disk = [&] { return state::read_state_file("ascension-Bob-7.state").at("pages"); };
  int kills_inside_a_save = 0;
  std::size_t temp_files = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    start();
    if (round == 0) log_in();
    std::atomic<bool> stop{false};
    std::thread loader([&] {
      while (!stop) {
        try {
          main_page();
        } catch (const std::exception&) {
          // The proxy is gone: the next round starts it again.
        }
      }
    });
    std::this_thread::sleep_for(milliseconds(delay_ms(random)));
    // Every other round the kill falls on a save: right after a temporary file
    // was made.
    if (round % 2 == 1) {
      EXPECT_TRUE(wait_for_new_file(state_dir, "temp-file", std::chrono::seconds(10)));
    }
    ::kill(proxy->pid(), SIGKILL);
    EXPECT_TRUE(proxy->wait_exit());
    stop = true;
    loader.join();

    StateDirectory left = list_state_directory(state_dir);
    if (left.temp_files.size() > temp_files) ++kills_inside_a_save;
    temp_files = left.temp_files.size();
    EXPECT_GE(left.state_files.size(), 4u);
    for (const std::string& name : left.state_files) {
      SCOPED_TRACE(name);
      EXPECT_NO_THROW(state::read_state_file(name));
    }
    for (const std::string& name : left.others) EXPECT_EQ(name.rfind("sessionmap.sqlite3", 0), 0u) << name;
  }
  RecordProperty("kills inside a save", kills_inside_a_save);

  // Started again, the proxy reads the state files, never a temporary file:
  // the next page counts on from what the ascension file holds.
  start();
  int pages = std::stoi(pages_on_disk());
  EXPECT_TRUE(contains(main_page(), "Welcome, Bob."));
  EXPECT_EQ(pages_on_disk(), std::to_string(pages + 1));
}

// A plain file where the state directory belongs: at start-up it ends the
// proxy; later, the save that meets it fails its request as a failed save
// does, the pages after it are served without state, chat goes on, and once
// the directory is back the state is saved again.
TEST_F(FaultTest, UnwritableStateFailsTheSaveAndPagesComeBackOnceItIsWritable) {
  write_file(env.dir() + "/scripts/process-page.lua", R"(
if can_read_state() == "yes" then
  set_state("ascension", "pages", tostring((tonumber(get_state("ascension", "pages")) or 0) + 1))
end
return text
)");
  const std::string state_dir = env.base() + "state";
  const std::string moved = env.base() + "state-away";
  // Started so, the proxy cannot open its session database and ends at once.
  fs::create_directories(env.base());
  write_file(state_dir, "not a directory\n");
  {
    VelmoraProcess run(env.dir(), environment());
    EXPECT_EQ(run.wait_exit(), 1);
    std::vector<std::string> lines = run.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("mainError: ", 0), 0u) << lines[lines.size() - 2];
    EXPECT_TRUE(contains(lines[lines.size() - 2], state_dir)) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "Done! (main finished)");
    EXPECT_EQ(run.error_text().find("Sanitizer"), std::string::npos) << run.error_text();
  }
  fs::remove(state_dir);

  start();
  log_in();
  EXPECT_TRUE(contains(main_page(), "Welcome, Bob."));
  EXPECT_EQ(state::read_state_file("ascension-Bob-7.state").at("pages"), "1");

  // The directory goes while the page is being fetched, after its state was read.
  server.on("GET", "/blocked.php", [&](const RecordedRequest&) {
    fs::rename(state_dir, moved);
    write_file(state_dir, "not a directory\n");
    return FakeResponse::ok("<html><body>blocked</body></html>");
  });
  std::size_t before = mark();
  EXPECT_EQ(get("/blocked.php", cookie()), "");
  EXPECT_TRUE(wait_for("mseq Some: ", state_dir, before));
  EXPECT_TRUE(wait_for("proxyError Some: ", state_dir, before));

  before = mark();
  std::string unsaved = main_page();
  EXPECT_EQ(unsaved, kPageHead + game_page("/main.php", cookie()));
  EXPECT_TRUE(wait_for("loadstate exception: ", state_dir, before));
  EXPECT_TRUE(wait_for("meh, nolog handle", "", before));
  EXPECT_EQ(get("/newchatmessages.php", cookie()).rfind("HTTP/1.1 200 \r\n\r\n", 0), 0u);

  // A login cannot register its session; the browser still follows the game.
  before = mark();
  std::string login = log_in();
  EXPECT_EQ(login.rfind("HTTP/1.1 302 \r\nLocation: /main.php\r\n", 0), 0u) << login;
  EXPECT_TRUE(wait_for("Error: Failed to read state.", "", before));
  EXPECT_TRUE(wait_for("Login error: ", "", before));
  EXPECT_TRUE(running());

  fs::remove(state_dir);
  fs::rename(moved, state_dir);
  EXPECT_TRUE(contains(main_page(), "Welcome, Bob."));
  EXPECT_EQ(state::read_state_file("ascension-Bob-7.state").at("pages"), "2");
  before = mark();
  EXPECT_EQ(log_in().rfind("HTTP/1.1 302 \r\nLocation: /main.php\r\n", 0), 0u);
  EXPECT_TRUE(wait_for("Logging in as Bob (ascension 7)", "", before));
  EXPECT_TRUE(list_state_directory(state_dir).temp_files.empty());
}

// How a browser of the crowd behaves: it waits for its answer, or it goes
// before the answer, after sending nothing, half its request or all of it.
enum class Manner { Waits, GoesAtOnce, GoesMidRequest, GoesBeforeTheAnswer };

// One browser connection of a crowd, made without blocking.
struct Browser {
  Manner manner = Manner::Waits;
  int fd = -1;
  std::string request;
  std::size_t to_send = 0;  // how much of the request it sends
  std::size_t sent = 0;
  std::string answer;
  bool connected = false;
  bool done = false;     // it went, or the proxy closed the connection
  bool refused = false;  // connect refused, or reset before an answer

  void finish() {
    done = true;
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // One step when the socket is ready.
  void step() {
    if (!connected) {
      int error = 0;
      socklen_t len = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
      if (error != 0) return refuse();
      connected = true;
    }
    if (sent < to_send) {
      ssize_t n = ::send(fd, request.data() + sent, to_send - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      else if (errno != EAGAIN) return refuse();
      if (sent == to_send && manner != Manner::Waits) finish();
      return;
    }
    char buffer[16384];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0) finish();
    else if (errno != EAGAIN) refuse();
  }
  void refuse() {
    refused = true;
    finish();
  }
};

// 200 browsers connect at once, some of them going again before their answer:
// every one that waits is answered in full or refused cleanly, none is left
// hanging, and the proxy's descriptors come back.
TEST_F(FaultTest, TwoHundredBrowsersAtOnceAreAllAnsweredOrRefused) {
  start();
  server.on("GET", "/favicon.ico", FakeResponse::ok("icon"));
  const std::string page = kPageHead + game_page("/login.php");
  const std::string icon = "HTTP/1.1 200 \r\n\r\nicon";
  ASSERT_EQ(get("/main.php"), page);
  ASSERT_EQ(get("/favicon.ico"), icon);
  const int descriptors = settled_descriptors();

  const Manner manners[] = {Manner::Waits, Manner::Waits, Manner::GoesAtOnce, Manner::Waits,
                            Manner::GoesMidRequest, Manner::Waits, Manner::GoesBeforeTheAnswer, Manner::Waits};
  std::vector<Browser> crowd(200);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  for (std::size_t i = 0; i < crowd.size(); ++i) {
    Browser& b = crowd[i];
    b.manner = manners[i % std::size(manners)];
    // A page for every fifth, so that `mseq`'s turn has a queue too.
    b.request = std::string("GET ") + (i % 5 == 0 ? "/main.php" : "/favicon.ico") +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Crowd/1.0\r\n\r\n";
    b.to_send = b.manner == Manner::GoesAtOnce       ? 0
                : b.manner == Manner::GoesMidRequest ? b.request.size() / 2
                                                     : b.request.size();
    b.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(b.fd, 0);
    if (::connect(b.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) b.connected = true;
    else if (errno != EINPROGRESS) b.refuse();
    if (b.manner == Manner::GoesAtOnce && !b.done) b.finish();
  }

  for (auto deadline = Clock::now() + std::chrono::seconds(90);;) {
    std::vector<pollfd> waiting;
    std::vector<Browser*> whose;
    for (Browser& b : crowd) {
      if (b.done) continue;
      waiting.push_back({b.fd, static_cast<short>(!b.connected || b.sent < b.to_send ? POLLOUT : POLLIN), 0});
      whose.push_back(&b);
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (waiting.empty() || left <= 0) break;
    ::poll(waiting.data(), waiting.size(), static_cast<int>(left));
    for (std::size_t k = 0; k < waiting.size(); ++k)
      if (waiting[k].revents != 0) whose[k]->step();
  }

  int answered = 0, refused = 0;
  for (std::size_t i = 0; i < crowd.size(); ++i) {
    Browser& b = crowd[i];
    SCOPED_TRACE("browser " + std::to_string(i));
    EXPECT_TRUE(b.done) << "left hanging";
    if (b.manner != Manner::Waits) continue;
    if (b.refused || b.answer.empty()) {
      ++refused;
    } else {
      ++answered;
      EXPECT_EQ(b.answer, i % 5 == 0 ? page : icon);
    }
    b.finish();
  }
  RecordProperty("answered", answered);
  RecordProperty("refused", refused);
  EXPECT_GT(answered, 0);

  // Every connection's descriptors are closed again, the browsers' and the
  // game server's, also of the browsers that went before their answer.
  EXPECT_TRUE(descriptors_come_back(descriptors)) << open_descriptors(proxy->pid()) << " > " << descriptors;
  EXPECT_EQ(get("/main.php"), page);
  EXPECT_TRUE(running());
}

}  // namespace
}  // namespace velmora::testing
