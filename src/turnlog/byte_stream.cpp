/*
 * Moves bytes between descriptors and callers, turning system failures into UserErrors that carry
 * the system's error text. LineReader draws chunks from a ByteSource and joins the pieces of a
 * line that spans several of them.
 */
#include "turnlog/byte_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "orv/descriptors.h"
#include "orv/types.h"

namespace velmora::turnlog {

void write_or_raise(int fd, std::string_view text, const std::string& what) {
  if (!orv::write_all(fd, text)) {
    // errno is copied first, because building the message may overwrite it.
    int error = errno;
    throw orv::UserError("cannot write " + what + ": " + std::strerror(error));
  }
}

void close_or_raise(orv::UniqueFd& fd, const std::string& what) {
  if (!fd.close()) {
    int error = errno;
    throw orv::UserError("cannot close " + what + ": " + std::strerror(error));
  }
}

// A short read does not mean the end, only a read of 0 does: for size 10, reads of 4, 4 and 2 fill
// the buffer.
std::size_t read_full(ByteSource& source, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    std::size_t n = source.read(buffer + filled, size - filled);
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

FileSource::FileSource(const std::string& path, std::string what)
    : what_(what.empty() ? path : std::move(what)), fd_(orv::open_descriptor(path, O_RDONLY | O_CLOEXEC)) {
  // Messages use what_, as the parameter may already have been moved from.
  if (!fd_) {
    int error = errno;
    throw orv::UserError("cannot open " + what_ + ": " + std::strerror(error));
  }
}

std::size_t FileSource::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    int error = errno;
    if (error != EINTR) throw orv::UserError("cannot read " + what_ + ": " + std::strerror(error));
  }
}

bool LineReader::next(std::string& line) {
  line.clear();
  // Tells an unfinished last line from no line: "a\nb" gives "a" and "b", while after "a\n"
  // nothing is left and the result is false.
  bool any = false;
  for (;;) {
    if (pos_ == end_) {
      if (exhausted_) return any;
      end_ = source_.read(buffer_.data(), buffer_.size());
      pos_ = 0;
      if (end_ == 0) {
        exhausted_ = true;
        return any;
      }
    }
    any = true;
    const char* start = buffer_.data() + pos_;
    const char* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
    if (feed != nullptr) {
      line.append(start, static_cast<std::size_t>(feed - start));
      pos_ += static_cast<std::size_t>(feed - start) + 1;
      return true;
    }
    line.append(start, end_ - pos_);
    pos_ = end_;
  }
}

}  // namespace velmora::turnlog
