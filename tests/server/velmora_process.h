// The velmora executable run as a child process for one test: its working
// directory and environment set by the test, its console lines collected, and
// raw requests sent to it over 127.0.0.1.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::testing {

using EnvSettings = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A resource limit (RLIMIT_NOFILE, RLIMIT_AS, ...) the process starts under,
// soft and hard alike.
struct ResourceLimit {
  int resource;
  rlim_t value;
};

class VelmoraProcess {
 public:
  // Starts the executable in cwd with the parent's environment changed by env
  // (nothing unsets a variable), under the limits. A command line given instead
  // (program first) runs that program, which may exec the executable in turn.
  VelmoraProcess(const std::string& cwd, const EnvSettings& env, const std::vector<ResourceLimit>& limits = {},
                 const std::vector<std::string>& command = {});
  ~VelmoraProcess();  // kills the process if it still runs
  VelmoraProcess(const VelmoraProcess&) = delete;
  VelmoraProcess& operator=(const VelmoraProcess&) = delete;

  // Waits until the process listens on 127.0.0.1:port (without connecting, so
  // the proxy sees no connection); false when it ended or the time ran out.
  bool wait_listening(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The exit status once the process ended, nothing when the time ran out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until a console line satisfies the test; false on timeout.
  bool wait_for_line(const std::function<bool(const std::string&)>& test,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool wait_for_line(const std::string& substring, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::vector<std::string> lines() const;  // standard output, line by line
  std::string error_text() const;          // standard error, whole
  pid_t pid() const { return pid_; }

 private:
  void read_stream(int fd, bool is_error);

  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  mutable std::mutex mutex_;  // guards the texts below
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  int streams_open_ = 2;  // output and error, until each reads its end
  std::thread out_reader_;
  std::thread err_reader_;
};

// A port on 127.0.0.1 that was free a moment ago.
int free_port();

// Why this process cannot bind 127.0.0.1:port as the proxy does (another program
// holds it, on that address or on every address); nothing when it can.
std::optional<std::string> port_unavailable(int port);

// Sends the bytes on a new connection (then ends the sending side unless
// keep_sending is set) and gives everything the proxy answers until it closes.
std::string exchange(int port, const std::string& request, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Whether the text holds any of the secrets.
bool holds_any(const std::string& text, const std::vector<std::string>& secrets);

}  // namespace velmora::testing
