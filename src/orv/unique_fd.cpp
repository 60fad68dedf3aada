/*
 * Closes, replaces and writes to owned descriptors, and sets socket timeouts.
 */
#include "orv/unique_fd.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace velmora::orv {

void UniqueFd::reset(int fd) {
  // Resetting to the number already held must not close it.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::close() {
  if (fd_ < 0) return true;
  // Ownership is dropped first, so the destructor cannot close the same number again.
  int fd = release();
  return ::close(fd) == 0;
}

bool write_all(int fd, std::string_view text, FdKind kind) {
  while (!text.empty()) {
    ssize_t n = kind == FdKind::Socket ? ::send(fd, text.data(), text.size(), MSG_NOSIGNAL)
                                       : ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool set_socket_timeout(int fd, int option, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  // The remainder becomes microseconds: 1500 ms is 1 s and 500000 us.
  tv.tv_usec = (ms % 1000) * 1000;
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace velmora::orv
