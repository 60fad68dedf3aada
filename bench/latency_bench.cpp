// The latency a proxy adds to one page: a game server on 127.0.0.1 serves a
// 50 KB page; a client fetches it with sequential GETs, a new connection each,
// straight from the game server, through nginx with a Lua body filter that
// inserts a marker before "</body></html>", and through velmora (after a login,
// so the whole script road runs with readable state) with a printer.lua that
// inserts the same marker. The three are taken in turn, one GET of each per
// round, so that a change in the machine's load falls on all three alike, with
// a short pause after each GET: what a page leaves running behind its answer
// (the proxy's status refresh, its log lines) is not charged to the next GET.
//
// Needs nginx and its Lua module (tools/install-bench-deps). Every process it
// starts dies with it (PR_SET_PDEATHSIG), however it ends.
//
// Then the latency added to pages of 500 KB and of 5 MB, direct and through
// velmora in turn (the median of each pair's difference), and what the larger
// adds per byte against the smaller.
//
// Then velmora's threads and resident memory before, right after and a while
// after one chat poll from each of many new sessions, and after many logins,
// each given a new cookie by the game; then around bursts of many concurrent
// 400 KB pages, and around rounds of a page and a chat whose scripts run into
// the memory cap at once, each time until the idle threads have ended. The
// proxy runs with a cap of 256 MB a run, far above what the pages' scripts take.
//
// To profile the proxy under this load, VELMORA_BENCH_WRAP names a command put
// before the executable, split at spaces ("perf record -g -o /tmp/v.data"). The
// wrapped proxy is stopped with SIGTERM, so that the profiler writes its data.
// VELMORA_BENCH_PAGES_ONLY (any value) leaves out the sessions and the logins,
// so that a profile holds the pages alone.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gamedata/update_stamp.h"
#include "orv/unique_fd.h"
#include "orv/version.h"
#include "support/fake_game_server.h"
#include "support/temp_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using testing::FakeGameServer;
using testing::FakeResponse;
using testing::RecordedRequest;

constexpr int kRounds = 1000;
constexpr int kWarmUpRounds = 50;
constexpr const char* kPagePath = "/main.php";
constexpr const char* kMarker = "<p class=\"inserted-marker\">printed here</p>";
constexpr const char* kPageEnd = "</body></html>";
constexpr auto kReplyTimeout = std::chrono::seconds(20);
constexpr auto kStartTimeout = std::chrono::seconds(120);
constexpr auto kPause = std::chrono::milliseconds(2);

// The same insertion in both proxies' Lua: the marker before the page's end.
constexpr const char* kPrinterScript = R"lua(-- Puts the marker before the page's closing tags.
local at = string.find(text, "</body></html>", 1, true)
if at then
  return string.sub(text, 1, at - 1) .. MARKER .. string.sub(text, at)
end
return text
)lua";

std::string lua_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string printer_script() {
  return "local MARKER = " + lua_string(kMarker) + "\n" + kPrinterScript;
}

// A game page of about this many bytes: the layout of the game's pages, rows of
// links and text.
std::string page_of(std::size_t bytes) {
  std::string page =
      "<html><head><title>The Game</title></head><body><div style='overflow: auto'><center><table><tr><td>";
  const std::string tail = std::string("</td></tr></table></center></div>") + kPageEnd;
  for (int row = 0; page.size() + tail.size() < bytes; ++row)
    page += "<p><a href=\"inventory.php?which=" + std::to_string(row % 3 + 1) +
            "\">Inventory</a> You see a <b>fake monster</b> in the distance. It hits you for " +
            std::to_string(row % 7 + 1) + " damage.</p>\n";
  return page + tail;
}

std::string page_of_50kb() { return page_of(50 * 1024); }

// The larger pages, asked for as "?size=<bytes>" (the plain path gives 50 KB).
constexpr std::size_t kLargePageSizes[] = {500 * 1024, 5 * 1024 * 1024};
constexpr std::size_t kBurstPageSize = 400 * 1024;
constexpr int kScriptMemoryMb = 256;

int free_port() {
  orv::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no free port on 127.0.0.1");
  return ntohs(addr.sin_port);
}

// The program's path: as given when it holds a "/", else found on PATH.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  for (std::size_t i = 0; i <= path.size();) {
    std::size_t end = std::min(path.find(':', i), path.size());
    std::string candidate = path.substr(i, end - i) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    i = end + 1;
  }
  throw std::runtime_error(name + " is not on PATH");
}

// A program run for the benchmark, its output in a file. It is killed when its
// owner goes, and by the kernel when this process dies first.
class Child {
 public:
  Child(std::string name, std::vector<std::string> argv, const std::string& cwd, const std::string& output,
        const std::vector<std::pair<std::string, std::string>>& env)
      : name_(std::move(name)), output_(output) {
    argv[0] = find_program(argv[0]);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      bool replaced = std::any_of(env.begin(), env.end(),
                                  [&](const auto& kv) { return entry.rfind(kv.first + "=", 0) == 0; });
      if (!replaced) environment.push_back(entry);
    }
    for (const auto& [k, v] : env) environment.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    orv::UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) throw std::runtime_error("cannot open " + output);
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec. A group of its own,
      // so that stop() reaches what a wrapper (a profiler) starts as well.
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(125);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::dup2(out.get(), 1);
      ::dup2(out.get(), 2);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Whether it has not ended; an ended child is left unreaped until stop(), so
  // that its group's id cannot go to another process meanwhile.
  bool running() {
    if (pid_ <= 0) return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
  }
  // SIGTERM to its group (a profiler then writes its data), SIGKILL to what is
  // left of the group after twenty seconds or once the child has ended.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 2000 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string describe() const { return name_ + " (output: " + output_ + ")"; }

 private:
  std::string name_;
  std::string output_;
  pid_t pid_ = -1;
};

struct Reply {
  double seconds = 0;
  std::string bytes;
};

// One GET on a new connection, read until the server closes.
Reply get_once(int port, const std::string& request) {
  auto start = std::chrono::steady_clock::now();
  orv::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error("socket failed");
  timeval tv{std::chrono::duration_cast<std::chrono::seconds>(kReplyTimeout).count(), 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
  if (!orv::write_all(fd.get(), request, orv::FdKind::Socket))
    throw std::runtime_error("send to port " + std::to_string(port) + " failed");
  Reply reply;
  reply.bytes.reserve(64 * 1024);
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      reply.bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      throw std::runtime_error("no whole answer from port " + std::to_string(port));
    }
  }
  reply.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return reply;
}

bool answered_ok(const Reply& reply) {
  return reply.bytes.rfind("HTTP/1.1 200 ", 0) == 0 || reply.bytes.rfind("HTTP/1.0 200 ", 0) == 0;
}

// Waits until a GET is answered with 200; throws when the child ends or the
// time runs out.
void wait_serving(Child& child, int port, const std::string& request) {
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!child.running()) throw std::runtime_error(child.describe() + " ended at start");
    try {
      if (answered_ok(get_once(port, request))) return;
    } catch (const std::runtime_error&) {
      // not listening yet
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error(child.describe() + " does not serve the page");
}

std::string nginx_config(const std::string& prefix, int port, int game_port) {
  std::string filter = R"lua(
        local ctx = ngx.ctx
        local chunk = ngx.arg[1]
        if chunk ~= "" then
          ctx.parts = ctx.parts or {}
          ctx.parts[#ctx.parts + 1] = chunk
        end
        if not ngx.arg[2] then
          ngx.arg[1] = nil
          return
        end
        local text = table.concat(ctx.parts or {})
        local at = string.find(text, "</body></html>", 1, true)
        if at then
          text = string.sub(text, 1, at - 1) .. MARKER .. string.sub(text, at)
        end
        ngx.arg[1] = text
)lua";
  return "load_module /usr/lib/nginx/modules/ndk_http_module.so;\n"
         "load_module /usr/lib/nginx/modules/ngx_http_lua_module.so;\n"
         "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         "pid " + prefix + "/nginx.pid;\n"
         "error_log " + prefix + "/error.log warn;\n"
         "events { worker_connections 256; }\n"
         "http {\n"
         "  access_log off;\n"
         "  client_body_temp_path " + prefix + "/tmp/body;\n"
         "  proxy_temp_path " + prefix + "/tmp/proxy;\n"
         "  fastcgi_temp_path " + prefix + "/tmp/fastcgi;\n"
         "  uwsgi_temp_path " + prefix + "/tmp/uwsgi;\n"
         "  scgi_temp_path " + prefix + "/tmp/scgi;\n"
         "  init_by_lua_block { MARKER = " + lua_string(kMarker) + " }\n"
         "  server {\n"
         "    listen 127.0.0.1:" + std::to_string(port) + ";\n"
         "    location / {\n"
         "      proxy_pass http://127.0.0.1:" + std::to_string(game_port) + ";\n"
         "      header_filter_by_lua_block { ngx.header.content_length = nil }\n"
         "      body_filter_by_lua_block {" + filter + "      }\n"
         "    }\n"
         "  }\n"
         "}\n";
}

std::string nginx_binary() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"})
    if (::access(candidate, X_OK) == 0) return candidate;
  throw std::runtime_error("nginx is not installed (run tools/install-bench-deps)");
}

std::vector<std::string> velmora_command() {
  std::vector<std::string> argv;
  if (const char* wrap = std::getenv("VELMORA_BENCH_WRAP")) {
    std::string text = wrap;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t end = text.find(' ', i);
      if (end == std::string::npos) end = text.size();
      if (end > i) argv.push_back(text.substr(i, end - i));
      i = end + 1;
    }
  }
  argv.push_back(VELMORA_BINARY);
  return argv;
}

// The three ways to the page, set up once for the run.
class Setup {
 public:
  Setup() {
    game_->session = "5e551011c00c1e";
    testing::serve_tiny_game(server_, game_);
    for (std::size_t size : kLargePageSizes) sized_pages_.emplace_back(size, page_of(size));
    sized_pages_.emplace_back(kBurstPageSize, page_of(kBurstPageSize));
    server_.on("GET", kPagePath, [this](const RecordedRequest& r) {
      if (r.header("Cookie").value_or("").find(cookie()) == std::string::npos)
        return FakeResponse::redirect("/login.php");
      return FakeResponse::ok(page_for(r.query)).header("Content-Type", "text/html; charset=UTF-8");
    });
    start_nginx();
    start_velmora();
  }

  int game_port() const { return server_.port(); }
  int nginx_port() const { return nginx_port_; }
  int velmora_port() const { return velmora_port_; }
  std::string cookie() const { return "PHPSESSID=" + game_->session; }
  std::string page_request(std::size_t size = 0) const {
    std::string target = kPagePath;
    if (size != 0) target += "?size=" + std::to_string(size);
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: LatencyBench/1.0\r\n"
           "Cookie: " + cookie() + "\r\nConnection: close\r\n\r\n";
  }
  std::string chat_request() const {
    return "GET /newchatmessages.php HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie() +
           "\r\nConnection: close\r\n\r\n";
  }
  const std::string& page() const { return page_; }
  const std::string& page_for(const std::string& query) const {
    for (const auto& [size, page] : sized_pages_)
      if (query == "size=" + std::to_string(size)) return page;
    return page_;
  }
  // Replaces one of the proxy's scripts; it reads the new text at its next run.
  void write_script(const std::string& name, const std::string& text) {
    testing::write_file(env_.dir() + "/scripts/" + name, text);
  }
  pid_t velmora_pid() const { return velmora_->pid(); }
  // A login that the game answers with this session's cookie; the page then
  // asks for that cookie.
  void log_in_with(const std::string& session) {
    game_->session = session;
    log_in();
  }
  void check_running() {
    for (Child* c : {nginx_.get(), velmora_.get()})
      if (!c->running()) throw std::runtime_error(c->describe() + " has ended");
  }

 private:
  void start_nginx() {
    std::string prefix = std::string(VELMORA_BENCH_DIR) + "/latency-nginx";
    fs::remove_all(prefix);
    fs::create_directories(prefix + "/tmp");
    nginx_port_ = free_port();
    testing::write_file(prefix + "/nginx.conf", nginx_config(prefix, nginx_port_, server_.port()));
    nginx_ = std::make_unique<Child>(
        "nginx", std::vector<std::string>{nginx_binary(), "-p", prefix, "-e", prefix + "/error.log", "-c",
                                          prefix + "/nginx.conf"},
        prefix, prefix + "/output.txt", std::vector<std::pair<std::string, std::string>>{});
    wait_serving(*nginx_, nginx_port_, page_request());
  }

  void start_velmora() {
    const std::string& dir = env_.dir();
    fs::create_directories(dir + "/scripts");
    for (const auto& entry : fs::directory_iterator(fs::path(VELMORA_SOURCE_DIR) / "scripts"))
      fs::copy_file(entry.path(), dir + "/scripts/" + entry.path().filename().string());
    testing::write_file(dir + "/scripts/printer.lua", printer_script());
    // Fresh stamps: no game-data update is due during the run.
    fs::create_directories(dir + "/cache/data");
    std::string stamp = gamedata::show_update_stamp({orv::user_agent_string, gamedata::utc_now()});
    testing::write_file(dir + "/cache/data/last_update", stamp);
    testing::write_file(dir + "/cache/data/last_attempt", stamp);

    velmora_port_ = free_port();
    velmora_ = std::make_unique<Child>(
        "velmora", velmora_command(), dir, dir + "/console.txt",
        std::vector<std::pair<std::string, std::string>>{{"VELMORA_DIRECTORY", env_.base()},
                                                         {"VELMORA_PORT", std::to_string(velmora_port_)},
                                                         {"VELMORA_SERVER", server_.base_uri() + "/"},
                                                         {"VELMORA_SCRIPT_MEMORY_MB", std::to_string(kScriptMemoryMb)},
                                                         {"HOME", dir}});
    log_in();
  }

  // Until the proxy listens, then the login that loads the character's state.
  void log_in() {
    const std::string form = "challenge=5f3c9a&response=0a1b2c3d&loginname=Bench&password=";
    const std::string request = "POST /login.php HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: LatencyBench/1.0\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(form.size()) + "\r\n\r\n" + form;
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
      if (!velmora_->running()) throw std::runtime_error(velmora_->describe() + " ended at start");
      try {
        Reply reply = get_once(velmora_port_, request);
        if (reply.bytes.rfind("HTTP/1.1 302 ", 0) != 0 || reply.bytes.find(cookie()) == std::string::npos)
          throw std::logic_error("the login through velmora failed: " + reply.bytes.substr(0, 400));
        return;
      } catch (const std::runtime_error&) {
        if (std::chrono::steady_clock::now() > deadline)
          throw std::runtime_error(velmora_->describe() + " does not listen");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The game's handlers use the page and the game: both outlive the server.
  testing::TempEnv env_;
  std::string page_ = page_of_50kb();
  std::vector<std::pair<std::size_t, std::string>> sized_pages_;  // set before the server serves them
  std::shared_ptr<testing::TinyGame> game_ = std::make_shared<testing::TinyGame>();
  FakeGameServer server_;
  int nginx_port_ = 0;
  int velmora_port_ = 0;
  std::unique_ptr<Child> nginx_;
  std::unique_ptr<Child> velmora_;
};

enum Way { kDirect, kNginx, kVelmora, kWays };
const char* const kWayNames[kWays] = {"direct", "nginx", "velmora"};

struct Percentiles {
  double p50 = 0, p90 = 0, p99 = 0;  // milliseconds
};

Percentiles percentiles(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  auto at = [&](double q) {
    std::size_t i = static_cast<std::size_t>(q * static_cast<double>(seconds.size() - 1) + 0.5);
    return seconds[i] * 1000.0;
  };
  return {at(0.50), at(0.90), at(0.99)};
}

std::optional<std::array<Percentiles, kWays>> g_results;

constexpr int kSessions = 5000;
constexpr auto kSettleTime = std::chrono::seconds(5);
constexpr int kLogins = 200;

// Threads and resident memory of a process, from /proc.
struct ProcessFigures {
  long threads = 0;
  long rss_kb = 0;
};

// User and system CPU time of a process so far, in milliseconds.
double cpu_ms(pid_t pid) {
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return 0;
  char buffer[1024];
  std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
  std::fclose(stat);
  buffer[n] = '\0';
  // Fields 14 and 15 (utime, stime) come after the command's closing parenthesis.
  const char* rest = std::strrchr(buffer, ')');
  unsigned long utime = 0, stime = 0;
  if (rest == nullptr || std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

ProcessFigures process_figures(pid_t pid) {
  ProcessFigures figures;
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return figures;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    std::sscanf(line, "Threads: %ld", &figures.threads);
    std::sscanf(line, "VmRSS: %ld", &figures.rss_kb);
  }
  std::fclose(status);
  return figures;
}

// Before, right after and a while after one chat poll from each of many new
// sessions: what a session entry costs once its requests are done.
std::optional<std::array<ProcessFigures, 3>> g_sessions;
double g_cpu_per_page_ms = 0;

void measure_sessions(Setup& setup) {
  std::array<ProcessFigures, 3> figures;
  figures[0] = process_figures(setup.velmora_pid());
  for (int i = 0; i < kSessions; ++i) {
    std::string request = "GET /newchatmessages.php HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: PHPSESSID=bench" +
                          std::to_string(i) + "\r\nConnection: close\r\n\r\n";
    get_once(setup.velmora_port(), request);
  }
  figures[1] = process_figures(setup.velmora_pid());
  std::this_thread::sleep_for(kSettleTime);
  figures[2] = process_figures(setup.velmora_pid());
  setup.check_running();
  g_sessions = figures;
}

// The same around logins, each with a cookie of its own.
std::optional<std::array<ProcessFigures, 3>> g_logins;

void measure_logins(Setup& setup) {
  const std::string session = setup.cookie().substr(std::strlen("PHPSESSID="));
  std::array<ProcessFigures, 3> figures;
  figures[0] = process_figures(setup.velmora_pid());
  for (int i = 0; i < kLogins; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "b0%012x", i);
    setup.log_in_with(id);
  }
  figures[1] = process_figures(setup.velmora_pid());
  std::this_thread::sleep_for(kSettleTime);
  figures[2] = process_figures(setup.velmora_pid());
  setup.log_in_with(session);
  setup.check_running();
  g_logins = figures;
}

void check_reply(Way way, const Reply& reply, const std::string& page) {
  if (!answered_ok(reply)) throw std::runtime_error(std::string(kWayNames[way]) + ": not a 200 answer");
  std::size_t marker = reply.bytes.find(kMarker);
  if (way == kDirect) {
    if (reply.bytes.size() < page.size() || reply.bytes.compare(reply.bytes.size() - page.size(), page.size(), page) != 0)
      throw std::runtime_error("direct: not the page");
  } else if (marker == std::string::npos || reply.bytes.compare(marker + std::string_view(kMarker).size(),
                                                                std::string_view(kPageEnd).size(), kPageEnd) != 0) {
    throw std::runtime_error(std::string(kWayNames[way]) + ": no marker before the page's end");
  }
}

// What velmora adds to each larger page, direct and through velmora in turn,
// in milliseconds.
constexpr int kLargeRounds = 100;
std::optional<std::array<double, std::size(kLargePageSizes)>> g_large_added;

void measure_large_pages(Setup& setup) {
  constexpr std::size_t kSizes = std::size(kLargePageSizes);
  std::array<std::array<std::vector<double>, 2>, kSizes> seconds;
  for (int round = 0; round < kLargeRounds + kWarmUpRounds / 10; ++round) {
    for (std::size_t i = 0; i < kSizes; ++i) {
      const std::string request = setup.page_request(kLargePageSizes[i]);
      const std::string& page = setup.page_for("size=" + std::to_string(kLargePageSizes[i]));
      const int ports[2] = {setup.game_port(), setup.velmora_port()};
      const Way ways[2] = {kDirect, kVelmora};
      for (int w = 0; w < 2; ++w) {
        Reply reply = get_once(ports[w], request);
        check_reply(ways[w], reply, page);
        if (round >= kWarmUpRounds / 10) seconds[i][w].push_back(reply.seconds);
        std::this_thread::sleep_for(kPause);
      }
    }
  }
  setup.check_running();
  // The median of each round's difference: a change in the machine's load
  // between rounds falls out of it.
  std::array<double, kSizes> added;
  for (std::size_t i = 0; i < kSizes; ++i) {
    std::vector<double> differences;
    for (std::size_t r = 0; r < seconds[i][0].size(); ++r) differences.push_back(seconds[i][1][r] - seconds[i][0][r]);
    added[i] = percentiles(differences).p50;
  }
  g_large_added = added;
}

// Until the proxy has no more threads than it had before the load, or a minute
// has passed: its idle connection threads end after 30 s.
ProcessFigures settled_figures(Setup& setup, long idle_threads) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (process_figures(setup.velmora_pid()).threads > idle_threads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return process_figures(setup.velmora_pid());
}

// GETs sent at once, each on a thread of its own; gives how many were answered with 200.
int at_once(Setup& setup, const std::vector<std::string>& requests) {
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (const std::string& request : requests)
    clients.emplace_back([&, request] {
      try {
        if (answered_ok(get_once(setup.velmora_port(), request))) ++answered;
      } catch (const std::exception&) {
        // counted as not answered
      }
    });
  for (std::thread& c : clients) c.join();
  return answered;
}

// Before, after each burst of concurrent large pages, and once settled.
constexpr int kBursts = 3;
constexpr int kBurstPages = 200;
struct LoadFigures {
  std::vector<ProcessFigures> figures;  // before, after each step, settled
  int answered = 0;
  int sent = 0;
};
std::optional<LoadFigures> g_bursts;

void measure_bursts(Setup& setup) {
  LoadFigures load;
  load.figures.push_back(process_figures(setup.velmora_pid()));
  const std::vector<std::string> requests(kBurstPages, setup.page_request(kBurstPageSize));
  for (int b = 0; b < kBursts; ++b) {
    load.answered += at_once(setup, requests);
    load.sent += kBurstPages;
    load.figures.push_back(process_figures(setup.velmora_pid()));
  }
  load.figures.push_back(settled_figures(setup, load.figures[0].threads));
  setup.check_running();
  g_bursts = load;
}

// A script that takes memory until the cap stops it: small blocks by the
// million, and the large one of the growing table.
constexpr const char* kHungryScript = R"lua(local kept = {}
for i = 1, 1e9 do kept[i] = {i, tostring(i), {}} end
return text
)lua";
constexpr int kCappedRounds = 6;
std::optional<LoadFigures> g_capped;

void measure_capped_runs(Setup& setup) {
  LoadFigures load;
  load.figures.push_back(process_figures(setup.velmora_pid()));
  setup.write_script("printer.lua", kHungryScript);
  setup.write_script("chat.lua", kHungryScript);
  const std::vector<std::string> requests = {setup.page_request(), setup.chat_request()};
  for (int round = 0; round < kCappedRounds; ++round) {
    load.answered += at_once(setup, requests);
    load.sent += static_cast<int>(requests.size());
    load.figures.push_back(process_figures(setup.velmora_pid()));
  }
  load.figures.push_back(settled_figures(setup, load.figures[0].threads));
  setup.check_running();
  g_capped = load;
}

void BM_SequentialGets(benchmark::State& state) {
  try {
    Setup setup;
    const int ports[kWays] = {setup.game_port(), setup.nginx_port(), setup.velmora_port()};
    const std::string request = setup.page_request();
    for (int i = 0; i < kWarmUpRounds; ++i)
      for (int w = 0; w < kWays; ++w) {
        check_reply(Way(w), get_once(ports[w], request), setup.page());
        std::this_thread::sleep_for(kPause);
      }

    std::array<std::vector<double>, kWays> seconds;
    for (auto& s : seconds) s.reserve(kRounds);
    const double cpu_before = cpu_ms(setup.velmora_pid());
    for (auto _ : state) {
      for (int w = 0; w < kWays; ++w) {
        Reply reply = get_once(ports[w], request);
        seconds[w].push_back(reply.seconds);
        check_reply(Way(w), reply, setup.page());
        std::this_thread::sleep_for(kPause);
      }
      state.SetIterationTime(seconds[kVelmora].back());
    }
    g_cpu_per_page_ms = (cpu_ms(setup.velmora_pid()) - cpu_before) / kRounds;
    setup.check_running();

    std::array<Percentiles, kWays> results;
    for (int w = 0; w < kWays; ++w) {
      results[w] = percentiles(seconds[w]);
      state.counters[std::string(kWayNames[w]) + "_p50_ms"] = results[w].p50;
    }
    g_results = results;
    measure_large_pages(setup);
    if (std::getenv("VELMORA_BENCH_PAGES_ONLY") != nullptr) return;
    measure_sessions(setup);
    measure_logins(setup);
    measure_bursts(setup);
    measure_capped_runs(setup);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_SequentialGets)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

void print_summary(const std::array<Percentiles, kWays>& r) {
  std::printf("\n%d sequential GETs of a %d-byte page each way, a new connection each (ms):\n", kRounds,
              static_cast<int>(page_of_50kb().size()));
  std::printf("  %-8s %8s %8s %8s\n", "", "p50", "p90", "p99");
  for (int w = 0; w < kWays; ++w)
    std::printf("  %-8s %8.3f %8.3f %8.3f\n", kWayNames[w], r[w].p50, r[w].p90, r[w].p99);
  double velmora_added = r[kVelmora].p50 - r[kDirect].p50;
  double nginx_added = r[kNginx].p50 - r[kDirect].p50;
  std::printf("velmora's added p50: %.3f ms\n", velmora_added);
  std::printf("nginx's added p50:   %.3f ms\n", nginx_added);
  if (nginx_added > 0)
    std::printf("ratio (velmora's added p50 / nginx's): %.2f\n", velmora_added / nginx_added);
  else
    std::printf("ratio: not defined (nginx added nothing measurable)\n");
  std::printf("velmora's CPU per page: %.2f ms\n", g_cpu_per_page_ms);
  std::fflush(stdout);
}

void print_figures(const std::array<ProcessFigures, 3>& f, const char* what, int count) {
  const char* const when[] = {"before", "right after", "5 s after"};
  std::printf("\nvelmora's threads and resident memory around %d %s:\n", count, what);
  for (int i = 0; i < 3; ++i)
    std::printf("  %-12s %6ld threads %8ld KB\n", when[i], f[i].threads, f[i].rss_kb);
}

void print_sessions(const std::array<ProcessFigures, 3>& f) {
  print_figures(f, "chat polls of distinct new sessions", kSessions);
  std::printf("resident memory per session: %.2f KB\n",
              static_cast<double>(f[2].rss_kb - f[0].rss_kb) / kSessions);
  std::fflush(stdout);
}

void print_logins(const std::array<ProcessFigures, 3>& f) {
  print_figures(f, "logins, a new cookie each", kLogins);
  std::printf("resident memory per login: %.2f KB\n", static_cast<double>(f[2].rss_kb - f[0].rss_kb) / kLogins);
  std::fflush(stdout);
}

void print_large_pages(const std::array<double, std::size(kLargePageSizes)>& added) {
  std::printf("\n%d GETs of larger pages direct and through velmora in turn, velmora's added median (ms):\n",
              kLargeRounds);
  for (std::size_t i = 0; i < added.size(); ++i)
    std::printf("  %5zu KB page %8.3f ms added, %6.3f ms per MB\n", kLargePageSizes[i] / 1024, added[i],
                added[i] * 1048576.0 / static_cast<double>(kLargePageSizes[i]));
  if (added[0] > 0)
    std::printf("added for the %zu KB page / added for the %zu KB page: %.1f (size ratio %.0f)\n",
                kLargePageSizes[1] / 1024, kLargePageSizes[0] / 1024, added[1] / added[0],
                static_cast<double>(kLargePageSizes[1]) / static_cast<double>(kLargePageSizes[0]));
  std::fflush(stdout);
}

void print_load(const LoadFigures& load, const char* what, const char* step) {
  std::printf("\nvelmora's threads and resident memory around %s (%d of %d answered with 200):\n", what,
              load.answered, load.sent);
  for (std::size_t i = 0; i < load.figures.size(); ++i) {
    std::string when = i == 0 ? "before" : i + 1 == load.figures.size() ? "settled" : std::string(step) + " " +
                                                                                           std::to_string(i);
    std::printf("  %-12s %6ld threads %8ld KB\n", when.c_str(), load.figures[i].threads, load.figures[i].rss_kb);
  }
  std::printf("kept once settled: %.1f MB\n",
              static_cast<double>(load.figures.back().rss_kb - load.figures.front().rss_kb) / 1024.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_results) return 1;
  print_summary(*g_results);
  if (g_large_added) print_large_pages(*g_large_added);
  if (g_sessions) print_sessions(*g_sessions);
  if (g_logins) print_logins(*g_logins);
  if (g_bursts)
    print_load(*g_bursts,
               (std::to_string(kBursts) + " bursts of " + std::to_string(kBurstPages) + " concurrent " +
                std::to_string(kBurstPageSize / 1024) + " KB pages")
                   .c_str(),
               "burst");
  if (g_capped)
    print_load(*g_capped,
               (std::to_string(kCappedRounds) + " rounds of a page and a chat at once, both scripts over a " +
                std::to_string(kScriptMemoryMb) + " MB cap")
                   .c_str(),
               "round");
  return 0;
}
