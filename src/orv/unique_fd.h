// An owned file descriptor, closed when its owner goes, and the one loop that
// writes a whole text to a descriptor.
#pragma once

#include <string_view>
#include <utility>

namespace velmora::orv {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and holds fd instead.
  void reset(int fd = -1);
  // Closes now and reports close's failure (errno set), which the destructor cannot.
  bool close();

 private:
  int fd_ = -1;
};

enum class FdKind { File, Socket };

// Writes all of text, retrying short writes and EINTR; false with errno set on
// the first other failure. To a socket it sends without SIGPIPE, so a peer that
// has gone is an EPIPE failure; a socket's send timeout shows as EAGAIN.
bool write_all(int fd, std::string_view text, FdKind kind = FdKind::File);

// A socket's SO_RCVTIMEO or SO_SNDTIMEO (the option) of ms milliseconds, 0 for
// none; false with errno set when it cannot be set.
bool set_socket_timeout(int fd, int option, int ms);

}  // namespace velmora::orv
