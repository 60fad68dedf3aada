// The threads of browser connections. Each connection has a thread to itself for
// as long as it lasts; a thread whose connection has ended waits a while for the
// next one before it ends, so that a page does not pay for starting a thread,
// nor for running on one whose caches are cold. Every waiting thread waits in
// accept itself and serves what it accepted; the system wakes one waiter per
// connection, so one thread takes a connection from its accept to its close.
#pragma once

#include <functional>
#include <limits>
#include <memory>

#include "orv/unique_fd.h"

namespace velmora::server {

// How many threads without a connection wait in accept at most; a thread beyond
// them ends with its connection. How long each waits there is the accept's own
// wait. At most maxServing connections are served at once: the others wait in
// the listen queue, so that the descriptors they would take stay free for what
// serving needs (game sockets, files).
struct ConnectionThreadLimits {
  int maxWaiting = 8;
  int maxServing = std::numeric_limits<int>::max();
};

class ConnectionThreads {
 public:
  using Serve = std::function<void(orv::UniqueFd)>;
  using Limits = ConnectionThreadLimits;
  // Blocks until the next connection, or gives an empty descriptor once about
  // the idle time has passed without one; raises once accepting ends. Threads
  // call it at the same time.
  using Accept = std::function<orv::UniqueFd()>;

  // Starts a thread that runs the body; raises when none can be started.
  using StartThread = std::function<void(std::function<void()>)>;
  static void detached_thread(std::function<void()> body);

  // serve runs each connection on its thread; what it raises is printed.
  explicit ConnectionThreads(Serve serve, Limits limits = Limits{}, StartThread startThread = detached_thread);
  // Threads in accept end once it returns; threads still serving a connection
  // finish it first. What serving holds is released here, or once the last
  // connection still served ends.
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Threads accept through accept and serve what they accepted until accept
  // first raises; raises that failure. A thread that accepts while no other
  // waits in accept starts one more first, unless maxServing are served then;
  // one that cannot be started, for whatever reason, costs the one connection,
  // which is closed and whose loss is printed. Call once.
  void serve_accepted(Accept accept);

  // Threads that wait in accept now, a started one on its way there included (for tests).
  int waiting() const;

 private:
  struct Shared;
  static void serve_one(Shared& shared, orv::UniqueFd socket) noexcept;
  static void lead(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::server
