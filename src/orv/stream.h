// A buffered byte stream over a connected socket. Reads and writes move bytes
// unchanged; a text holds one character per byte.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::orv {

// An input/output failure of the socket (including a read that ran into a timeout
// or a size limit). what() is the text console lines show.
class StreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Stream {
 public:
  explicit Stream(int fd);
  ~Stream();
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

  // Sets a receive timeout for every later read; 0 means none.
  void set_read_timeout_ms(int ms);

  // Ends the writing side, waits up to `linger_ms` for the peer's remaining input
  // (discarded), then closes, so that an answer is not destroyed by a reset.
  void shutdown_and_close(int linger_ms);
  // Closes the socket now; further use is a StreamError. Closing twice is harmless.
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  bool fill();  // reads more input into the buffer; false at the end of the stream
  int fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool last_line_terminated_ = false;
};

}  // namespace velmora::orv
