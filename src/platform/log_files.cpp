#include "platform/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "orv/descriptors.h"

namespace velmora::platform {

namespace {

// "cannot <what> <path><after>: <reason>"
[[noreturn]] void fail(const char* what, const std::string& path, int error, const char* after = "") {
  throw std::runtime_error(std::string("cannot ") + what + " " + path + after + ": " + std::strerror(error));
}

orv::UniqueFd open_for_append(const std::string& path) {
  orv::UniqueFd fd = orv::open_descriptor(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (!fd) fail("open", path, errno, " for appending");
  return fd;
}

struct stat stat_of(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("inspect", path, errno);
  return st;
}

// Appends the line and its line feed in one buffer, so that one write puts it
// whole; a write that fails partway (a full disk, a size limit) is cut back to
// size, so the next line does not continue a torn one. False with errno set.
bool append_whole(int fd, off_t size, std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes += '\n';
  if (orv::write_all(fd, bytes)) return true;
  int error = errno;
  // Should the cut fail too, the torn line stays; the failure reported is the write's.
  int cut = ::ftruncate(fd, size);
  static_cast<void>(cut);
  errno = error;
  return false;
}

}  // namespace

std::pair<LogFiles::OpenFile&, off_t> LogFiles::file_for(const std::string& path) {
  auto found = open_.find(path);
  if (found != open_.end()) {
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == found->second.device && now.st_ino == found->second.inode)
      return {found->second, now.st_size};
    open_.erase(found);
  }
  OpenFile file{open_for_append(path)};
  struct stat opened = stat_of(file.fd.get(), path);
  file.device = opened.st_dev;
  file.inode = opened.st_ino;
  return {open_.insert_or_assign(path, std::move(file)).first->second, opened.st_size};
}

void LogFiles::append(const std::string& path, std::string_view line) {
  auto [file, size] = file_for(path);
  if (!append_whole(file.fd.get(), size, line)) {
    int error = errno;
    open_.erase(path);  // the next line opens the file anew
    fail("append to", path, error);
  }
}

void append_once(const std::string& path, std::string_view line) {
  orv::UniqueFd fd = open_for_append(path);
  if (!append_whole(fd.get(), stat_of(fd.get(), path).st_size, line)) fail("append to", path, errno);
  if (!fd.close()) fail("close", path, errno);
}

}  // namespace velmora::platform
