// The listening socket: IPv4 TCP on 127.0.0.1 only, since the proxy carries the
// player's logged-in session and its own pages ask for no password.
#pragma once

#include "orv/unique_fd.h"

namespace velmora::server {

class Listener {
 public:
  // Address reuse on, bound to 127.0.0.1 and the port, a listen queue of 128.
  // Raises (the socket closed again) when any step fails.
  explicit Listener(int port);

  // The next connection. Transient failures are retried (EINTR, ECONNABORTED and
  // the network errors a new connection may carry at once; EMFILE, ENFILE and
  // memory shortages after a short pause); any other failure raises.
  orv::UniqueFd accept();

  int port() const { return port_; }
  int fd() const { return fd_.get(); }

 private:
  orv::UniqueFd fd_;
  int port_;
};

}  // namespace velmora::server
