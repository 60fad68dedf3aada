// bzip2 compression and decompression through the library's stream interface,
// fed in chunks: each call into the library is short, and no file is held whole.
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <string>
#include <vector>

#include "turnlog/byte_stream.h"

namespace velmora::turnlog {

// A bz_stream set up for one direction and ended by its owner.
class BzStream {
 public:
  enum class Direction { Compress, Decompress };
  explicit BzStream(Direction direction);
  ~BzStream();
  BzStream(const BzStream&) = delete;
  BzStream& operator=(const BzStream&) = delete;
  bz_stream* get() { return &stream_; }
  // Ends the stream and sets it up afresh for the next one, keeping the input it
  // has not taken yet.
  void restart();

 private:
  void start();
  void end();
  Direction direction_;
  bz_stream stream_{};
};

// The name of a library result code ("BZ_DATA_ERROR").
std::string bz_error_name(int code);

// Writes the bzip2 stream of plain's bytes to fd (the library's default block
// size and work factor). Raises on a read, write or library failure.
void bz_compress(ByteSource& plain, int fd, const std::string& what);

// The decompressed bytes of a compressed source. A corrupt stream raises.
// End::Required reads every stream to the end of the source, as bzip2 -d reads
// joined files: bytes after a stream's end that do not begin a further stream,
// and compressed bytes that run out before a stream's end, raise. End::Reported
// reads the first stream only: read() gives 0 at its end, or when the compressed
// bytes run out before it, and finished() tells the two apart.
class BzSource : public ByteSource {
 public:
  enum class End { Required, Reported };
  BzSource(ByteSource& compressed, End end, std::string what);
  std::size_t read(char* buffer, std::size_t size) override;
  bool finished() const { return finished_; }
  // After the end of the stream: whether further bytes follow it in the source.
  bool bytes_follow();

 private:
  ByteSource& compressed_;
  End end_;
  std::string what_;
  BzStream stream_{BzStream::Direction::Decompress};
  std::vector<char> input_;
  bool input_exhausted_ = false;
  bool between_streams_ = false;  // a stream has ended; the next one, if any, not begun
  bool finished_ = false;
};

}  // namespace velmora::turnlog
