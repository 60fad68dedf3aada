// The threads of browser connections. Each connection has a thread to itself for
// as long as it lasts; a thread whose connection has ended waits a while for the
// next one before it ends, so that a page does not pay for starting a thread,
// nor for running on one whose caches are cold. Given the accepting to do, every
// waiting thread waits in accept itself and serves what it accepted; the system
// wakes one waiter per connection, so no hand-over between threads lies on a
// connection's road.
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
  // Blocks until the next connection, or gives an empty descriptor once about
  // the idle time has passed without one; raises once accepting ends. Threads
  // call it at the same time.
  using Accept = std::function<orv::UniqueFd()>;

  // serve runs each connection on its thread and must not raise.
  explicit ConnectionThreads(Serve serve, Limits limits = Limits{});
  // Waiting threads end, those in accept once it returns; threads still serving
  // a connection finish it first.
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Hands the connection to a waiting thread, or to a new one when none waits.
  // Raises std::system_error when no thread can be started; the connection is
  // then closed.
  void start(orv::UniqueFd socket);

  // Threads accept through accept and serve what they accepted until accept
  // first raises; raises that failure. A thread that accepts while no other
  // waits in accept starts one more first; one that cannot be started costs the
  // one connection, whose loss is printed. Call once, instead of start.
  void serve_accepted(Accept accept);

  // Threads that wait for a connection now, those waiting in accept included (for tests).
  int waiting() const;

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& shared, orv::UniqueFd socket);
  static void lead(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::server
