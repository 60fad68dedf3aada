// A buffered byte stream over a connected socket. Reads and writes move bytes
// unchanged; a text holds one character per byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orv/unique_fd.h"

namespace velmora::orv {

// An input/output failure of the socket (including a read or write that ran into
// its timeout, or a read past a size limit). what() is the text console lines show.
class StreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Input is held only until it is taken: the buffer never holds more than the line
// being read (up to the limit the caller gives) and one read chunk, however much
// the peer sends.
class Stream {
 public:
  // The most one read from the socket takes.
  static constexpr std::size_t kReadChunk = 64 * 1024;

  explicit Stream(UniqueFd fd);
  explicit Stream(int fd) : Stream(UniqueFd(fd)) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Bytes up to, not including, the next line feed (a CR before it stays in the
  // line). At the end of the stream: the bytes read so far, or nothing when there
  // were none. A line longer than `limit` is a StreamError.
  std::optional<std::string> read_line(std::size_t limit);
  // Whether the last read_line ended at a line feed (not at the end of the stream).
  bool last_line_terminated() const { return last_line_terminated_; }
  // Exactly n bytes, fewer only at the end of the stream.
  std::string read_block(std::size_t n);
  // Everything up to the end of the stream; more than `limit` bytes is a StreamError.
  std::string read_to_end(std::size_t limit);

  // Writes all bytes; a StreamError on failure.
  void write(std::string_view bytes);

  // How long one read (set_write_timeout_ms: one write) may wait for the peer
  // without progress before it fails with "...: timeout"; 0 means for ever.
  void set_read_timeout_ms(int ms);
  void set_write_timeout_ms(int ms);
  // From this moment on, a read that has not got its bytes fails with
  // "read: deadline passed", however steadily the peer trickles.
  void set_deadline(std::chrono::steady_clock::time_point when) { deadline_ = when; }

  // Ends the writing side (once; later calls do nothing): the peer reads the end.
  void end_writing();
  // Ends the writing side, waits up to `linger_ms` for the peer's remaining input
  // (discarded), then closes, so that an answer is not destroyed by a reset.
  void shutdown_and_close(int linger_ms);
  // Closes the socket now; further use is a StreamError. Closing twice is harmless.
  void close() { fd_.reset(); }
  // Gives the socket up, open, with whatever input was not taken.
  UniqueFd release() { return std::move(fd_); }
  bool is_open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // The memory the stream holds for input not yet taken.
  std::size_t buffer_capacity() const { return buffer_.capacity(); }

 private:
  bool fill();  // reads more input into the buffer; false at the end of the stream
  void await_input();  // until input waits, within the read timeout and the deadline
  void set_timeout(int option, int ms);

  UniqueFd fd_;
  std::string buffer_;
  std::size_t pos_ = 0;  // buffer_ before pos_ has been taken
  bool last_line_terminated_ = false;
  bool writing_ended_ = false;
  int read_timeout_ms_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace velmora::orv
