/*
 * Runs a program as a child process and watches it from the test that started it. The constructor
 * forks and execs it with its output and error on two pipes; one thread for each pipe runs
 * read_stream, which appends to out_ or err_ under mutex_ and signals changed_. The waiting
 * methods sleep on changed_ or poll the kernel, and wait_exit is the one place that reaps the
 * child, so the destructor and wait_listening go through it. The free functions at the end deal
 * with loopback TCP ports and text.
 */
#include "server/velmora_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace velmora::testing {

namespace {

// Merges into a map keyed by name, so a setting replaces the inherited value instead of adding a
// second entry. For a name given twice the last setting counts.
std::vector<std::string> child_environment(const EnvSettings& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Whether the process holds a socket listening on 127.0.0.1:port: another
// process's listener on that port (a test run beside this one that drew the
// same free port) must not pass for it.
bool is_listening(pid_t pid, int port) {
  std::ifstream in("/proc/net/tcp");
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local != wanted || state != "0A") continue;
    std::string target = "socket:[" + inode + "]";
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(entry.path(), link_ec).string() == target) return true;
    }
  }
  return false;
}

}  // namespace

VelmoraProcess::VelmoraProcess(const std::string& cwd, const EnvSettings& env, const std::vector<ResourceLimit>& limits,
                               const std::vector<std::string>& command) {
  // Everything that allocates is built before the fork. envp and argv only point into environment
  // and words, so those vectors must stay unchanged until execve.
  std::vector<std::string> environment = child_environment(env);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  // execve searches no PATH, and the child has changed to cwd by then, so a relative program path
  // counts from cwd.
  std::vector<std::string> words = command.empty() ? std::vector<std::string>{VELMORA_BINARY} : command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // Close-on-exec keeps the pipe ends out of other programs started from here: a stray copy of a
  // write end would keep a reader from ever seeing the end. The copies dup2 makes on 1 and 2 do
  // not carry the flag and survive the exec.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // A step that fails before the program runs shows in the exit status: 126 for the directory,
    // 125 for a limit, 127 for the exec.
    for (const ResourceLimit& limit : limits) {
      rlimit value{limit.value, limit.value};
      if (::setrlimit(limit.resource, &value) != 0) ::_exit(125);
    }
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_reader_ = std::thread([this, fd = out_pipe[0]] { read_stream(fd, false); });
  err_reader_ = std::thread([this, fd = err_pipe[0]] { read_stream(fd, true); });
}

VelmoraProcess::~VelmoraProcess() {
  if (!wait_exit(std::chrono::milliseconds(0))) {
    ::kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(20));
  }
  // The readers use mutex_ and the texts, so they must be done before the members go; destroying a
  // joinable std::thread would also terminate the test program.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void VelmoraProcess::read_stream(int fd, bool is_error) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> guard(mutex_);
    (is_error ? err_ : out_).append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard<std::mutex> guard(mutex_);
  --streams_open_;
  changed_.notify_all();
}

bool VelmoraProcess::wait_listening(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (is_listening(pid_, port)) return true;
    if (wait_exit(std::chrono::milliseconds(0))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> VelmoraProcess::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The kernel gives an exit status away once; later calls answer from the stored one.
    if (exited_) return status_;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // A signal is reported the way shells do, so SIGKILL, number 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // What it wrote last may still be in the pipes: the texts are whole only
      // once both readers have seen their end.
      std::unique_lock<std::mutex> guard(mutex_);
      changed_.wait_for(guard, std::chrono::seconds(5), [this] { return streams_open_ == 0; });
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> VelmoraProcess::lines() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::string> out;
  std::istringstream in(out_);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string VelmoraProcess::error_text() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return err_;
}

bool VelmoraProcess::wait_for_line(const std::function<bool(const std::string&)>& test,
                                   std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const std::string& line : lines())
      if (test(line)) return true;
    std::unique_lock<std::mutex> guard(mutex_);
    // Text that came between the scan and the lock has already sent its signal, so the wait can
    // miss it; the scan after the timeout still finds it. The mutex is released first because
    // lines() takes it too.
    if (changed_.wait_until(guard, deadline) == std::cv_status::timeout) {
      guard.unlock();
      for (const std::string& line : lines())
        if (test(line)) return true;
      return false;
    }
  }
}

bool VelmoraProcess::wait_for_line(const std::string& substring, std::chrono::milliseconds timeout) {
  return wait_for_line([&](const std::string& line) { return line.find(substring) != std::string::npos; }, timeout);
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::optional<std::string> port_unavailable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  // With SO_REUSEADDR, old connections in TIME_WAIT do not make the port count as taken, while a
  // listener still does.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::optional<std::string> why;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    why = "cannot bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
  ::close(fd);
  return why;
}

std::string exchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect to the proxy failed");
  }
  std::string_view rest = request;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a peer that has closed into an error instead of a SIGPIPE that would end
    // the test. A failed send only stops the sending: an answer may already be waiting.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string answer;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[16384];
  for (;;) {
    // Taken anew each round, so the timeout bounds the whole answer and not each piece. On a
    // timeout, what came so far is returned as it is.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

bool holds_any(const std::string& text, const std::vector<std::string>& secrets) {
  // An empty entry in the list would match any text, since find gives 0 for it.
  for (const std::string& secret : secrets)
    if (text.find(secret) != std::string::npos) return true;
  return false;
}

}  // namespace velmora::testing
