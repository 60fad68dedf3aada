// Byte streams read in chunks, so that a log is never held whole, and the lines
// of such a stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "orv/unique_fd.h"

namespace velmora::turnlog {

// The whole text to fd, and fd closed with its failure seen; each raises a
// UserError naming the file as what.
void write_or_raise(int fd, std::string_view text, const std::string& what);
void close_or_raise(orv::UniqueFd& fd, const std::string& what);

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to size bytes into buffer; 0 only once the bytes are exhausted. Raises on failure.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// Fills buffer as far as the source goes; fewer than size bytes only at its end.
std::size_t read_full(ByteSource& source, char* buffer, std::size_t size);

class FileSource : public ByteSource {
 public:
  // Raises a UserError when the file cannot be opened. Messages name the file as
  // what, the path by default.
  explicit FileSource(const std::string& path, std::string what = {});
  std::size_t read(char* buffer, std::size_t size) override;

 private:
  std::string what_;
  orv::UniqueFd fd_;
};

// Lines split at line feeds. A stream that ends in a line feed has no empty last
// line; an empty stream has no lines.
class LineReader {
 public:
  explicit LineReader(ByteSource& source) : source_(source), buffer_(kChunk) {}
  // The next line without its line feed; false after the last one.
  bool next(std::string& line);

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  ByteSource& source_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool exhausted_ = false;
};

}  // namespace velmora::turnlog
