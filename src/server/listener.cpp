/*
 * Opens the loopback listening socket and hands out its connections. The constructor sets the
 * options, binds and listens in that order, and a failed step raises through fail. accept then
 * sorts a failure by its errno into three outcomes: an empty descriptor for a wait that timed out,
 * another try, or an exception.
 */
#include "server/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "orv/connection.h"
#include "orv/stream.h"

namespace velmora::server {

namespace {

constexpr int kListenQueue = 128;
constexpr auto kOutOfDescriptorsPause = std::chrono::milliseconds(100);

[[noreturn]] void fail(const std::string& what, int err) {
  throw orv::StreamError("listening socket: " + what + ": " + std::strerror(err));
}

// These are taken to concern one connection or the network's present condition, not the listening
// socket, so the next accept4 may succeed.
bool retry_at_once(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Such shortages last until something is released: retrying at once would spin, while the 100 ms
// pause keeps a thread to about ten tries a second.
bool retry_after_pause(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

Listener::Listener(int port, std::chrono::milliseconds acceptWait) : fd_(orv::new_tcp_socket()), port_(port) {
  int one = 1;
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) fail("setsockopt", errno);
  // accept honours the receive timeout of the listening socket.
  if (!orv::set_socket_timeout(fd_.get(), SO_RCVTIMEO, static_cast<int>(acceptWait.count())))
    fail("setsockopt", errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    fail("bind to 127.0.0.1:" + std::to_string(port), errno);
  if (::listen(fd_.get(), kListenQueue) != 0) fail("listen", errno);
}

orv::UniqueFd Listener::accept() {
  for (;;) {
    // SOCK_CLOEXEC applies as the descriptor is created, leaving no moment in which a program
    // started by another thread could inherit it.
    int fd = orv::new_descriptor([&] { return ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC); });
    if (fd >= 0) return orv::UniqueFd(fd);
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return orv::UniqueFd();
    if (retry_at_once(err)) continue;
    if (retry_after_pause(err)) {
      std::this_thread::sleep_for(kOutOfDescriptorsPause);
      continue;
    }
    fail("accept", err);
  }
}

}  // namespace velmora::server
