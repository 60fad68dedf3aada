// The listening socket: IPv4 TCP on 127.0.0.1 only, since the proxy carries the
// player's logged-in session and its own pages ask for no password.
#pragma once

#include <chrono>

#include "orv/unique_fd.h"

namespace velmora::server {

class Listener {
 public:
  // Address reuse on, bound to 127.0.0.1 and the port, a listen queue of 128,
  // and each accept waiting at most acceptWait (zero: without end). Raises (the
  // socket closed again) when any step fails.
  Listener(int port, std::chrono::milliseconds acceptWait);

  // The next connection, or an empty descriptor once acceptWait has passed
  // without one. Transient failures are retried (EINTR, ECONNABORTED and the
  // network errors a new connection may carry at once; EMFILE and ENFILE once the
  // put-off sockets are closed, then after a short pause like memory shortages,
  // by the caller that met them); any other
  // failure raises. Threads may wait in it at once: each connection wakes one.
  orv::UniqueFd accept();

  int port() const { return port_; }
  int fd() const { return fd_.get(); }

 private:
  orv::UniqueFd fd_;
  int port_;
};

}  // namespace velmora::server
