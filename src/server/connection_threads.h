// The threads of browser connections. Each connection has a thread to itself for
// as long as it lasts; a thread whose connection has ended waits a while for the
// next one before it ends, so that a page does not pay for starting a thread,
// nor for running on one whose caches are cold.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "orv/unique_fd.h"

namespace velmora::server {

// How long a thread without a connection waits for one, and how many wait at
// most; a thread beyond them ends with its connection.
struct ConnectionThreadLimits {
  std::chrono::milliseconds idleTime{std::chrono::seconds(30)};
  int maxWaiting = 8;
};

class ConnectionThreads {
 public:
  using Serve = std::function<void(orv::UniqueFd)>;
  using Limits = ConnectionThreadLimits;

  // serve runs each connection on its thread and must not raise.
  explicit ConnectionThreads(Serve serve, Limits limits = Limits{});
  // Waiting threads end; threads still serving a connection finish it first.
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Hands the connection to a waiting thread, or to a new one when none waits.
  // Raises std::system_error when no thread can be started; the connection is
  // then closed.
  void start(orv::UniqueFd socket);

  // Threads that wait for a connection now (for tests).
  int waiting() const;

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& shared, orv::UniqueFd socket);

  std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::server
