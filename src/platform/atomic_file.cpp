#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "orv/types.h"

namespace velmora::platform {

namespace {

constexpr const char* kTempStem = "temp-file";
constexpr const char* kTempSuffix = ".tmp";

std::string failure(const std::string& what, const std::string& path, int error) {
  return "write_file_atomically: " + what + " " + path + ": " + std::strerror(error);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void write_file_atomically(const std::string& target, const std::string& directory, std::string_view text,
                           FinalLineFeed ending) {
  std::string prefix = directory;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';

  // The number starts at the pid so that concurrent processes rarely collide;
  // a name left over from an earlier run is skipped, not reused.
  std::string temp;
  int fd = -1;
  for (long number = static_cast<long>(::getpid());; ++number) {
    temp = prefix + kTempStem + std::to_string(number) + kTempSuffix;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    if (errno == EEXIST) continue;
    if (errno == EINTR) {
      --number;
      continue;
    }
    throw orv::UserError(failure("cannot create", temp, errno));
  }

  std::string content(text);
  if (ending == FinalLineFeed::Append) content += '\n';
  if (!write_all(fd, content)) {
    int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    throw orv::UserError(failure("cannot write", temp, error));
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    throw orv::UserError(failure("cannot close", temp, error));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    throw orv::UserError(failure("cannot rename to", target, error));
  }
}

}  // namespace velmora::platform
