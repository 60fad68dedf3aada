#include "orv/stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace velmora::orv {

namespace {

[[noreturn]] void fail_errno(const char* what) {
  int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) throw StreamError(std::string(what) + ": timeout");
  throw StreamError(std::string(what) + ": " + std::strerror(err));
}

}  // namespace

Stream::Stream(UniqueFd fd) : fd_(std::move(fd)) {}

bool Stream::fill() {
  if (!fd_) throw StreamError("read: stream is closed");
  // What was taken goes before more is read, so the buffer holds only bytes not
  // yet taken: a line being read (bounded by its limit) and one read chunk.
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  if (deadline_) await_input();
  char chunk[kReadChunk];
  for (;;) {
    ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    fail_errno("read");
  }
}

void Stream::await_input() {
  using std::chrono::milliseconds;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= *deadline_) throw StreamError("read: deadline passed");
    auto left = std::chrono::ceil<milliseconds>(*deadline_ - now).count();
    // The read timeout still bounds one wait without progress, as it does
    // without a deadline.
    bool idle_first = read_timeout_ms_ > 0 && read_timeout_ms_ < left;
    int wait = idle_first ? read_timeout_ms_ : static_cast<int>(std::min<long long>(left, 1 << 30));
    pollfd p{fd_.get(), POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r > 0) return;
    if (r == 0 && idle_first) throw StreamError("read: timeout");
    if (r < 0 && errno != EINTR) fail_errno("read");
  }
}

std::optional<std::string> Stream::read_line(std::size_t limit) {
  std::size_t scanned = pos_;
  for (;;) {
    std::size_t nl = buffer_.find('\n', scanned);
    if (nl != std::string::npos) {
      if (nl - pos_ > limit) throw StreamError("read: line too long");
      std::string line = buffer_.substr(pos_, nl - pos_);
      pos_ = nl + 1;
      last_line_terminated_ = true;
      return line;
    }
    if (buffer_.size() - pos_ > limit) throw StreamError("read: line too long");
    std::size_t before = buffer_.size() - pos_;  // bytes of this line already searched
    if (!fill()) {
      last_line_terminated_ = false;
      if (before == 0) return std::nullopt;
      std::string line = buffer_.substr(pos_);
      pos_ = buffer_.size();
      return line;
    }
    // fill() may have moved the buffer's start, so search on relative to the line.
    scanned = pos_ + before;
  }
}

std::string Stream::read_block(std::size_t n) {
  std::string out;
  while (out.size() < n) {
    if (pos_ == buffer_.size() && !fill()) break;
    std::size_t take = std::min(n - out.size(), buffer_.size() - pos_);
    out.append(buffer_, pos_, take);
    pos_ += take;
  }
  return out;
}

std::string Stream::read_to_end(std::size_t limit) {
  std::string out;
  for (;;) {
    if (pos_ == buffer_.size() && !fill()) break;
    out.append(buffer_, pos_, std::string::npos);
    pos_ = buffer_.size();
    if (out.size() > limit) throw StreamError("read: body too large");
  }
  return out;
}

void Stream::write(std::string_view bytes) {
  if (!fd_) throw StreamError("write: stream is closed");
  if (!write_all(fd_.get(), bytes, FdKind::Socket)) fail_errno("write");
}

void Stream::set_read_timeout_ms(int ms) {
  set_timeout(SO_RCVTIMEO, ms);
  read_timeout_ms_ = ms;
}
void Stream::set_write_timeout_ms(int ms) { set_timeout(SO_SNDTIMEO, ms); }

void Stream::set_timeout(int option, int ms) {
  if (!fd_) return;
  if (!set_socket_timeout(fd_.get(), option, ms)) fail_errno("setsockopt");
}

void Stream::end_writing() {
  if (!fd_ || std::exchange(writing_ended_, true)) return;
  ::shutdown(fd_.get(), SHUT_WR);
}

void Stream::shutdown_and_close(int linger_ms) {
  if (!fd_) return;
  end_writing();
  // Drain what the peer still sends, for a bounded time, so that closing with
  // unread input does not make the kernel answer with a reset.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(linger_ms);
  char sink[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_.get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::recv(fd_.get(), sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;
    }
  }
  close();
}

}  // namespace velmora::orv
