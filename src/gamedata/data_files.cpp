/*
 * Turns a cache file's name into a path relative to the working directory, and reads or replaces
 * that file as one block of bytes. On reading, a missing file is an ordinary answer, while a
 * failed lookup, open or read raises a UserError.
 */
#include "gamedata/data_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "orv/descriptors.h"
#include "orv/types.h"
#include "orv/unique_fd.h"
#include "platform/atomic_file.h"

namespace velmora::gamedata {

const char* const kDataDirectory = "cache/data/";

std::string data_file_path(std::string_view name) { return kDataDirectory + std::string(name); }

void write_data_file(std::string_view name, std::string_view text) {
  platform::write_file_atomically(data_file_path(name), kDataDirectory, text, platform::FinalLineFeed::Omit);
}

std::optional<std::string> read_data_file(std::string_view name) {
  std::string path = data_file_path(name);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    // exists() gives false both for a missing file and for a lookup that failed; the error code,
    // left clear for a missing file, tells them apart.
    if (error) throw orv::UserError("cannot look for " + path + ": " + error.message());
    return std::nullopt;
  }
  // Plain reads: the update check of every request reads its stamp here.
  orv::UniqueFd fd = orv::open_descriptor(path, O_RDONLY | O_CLOEXEC);
  if (!fd) throw orv::UserError("cannot read " + path);
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw orv::UserError("cannot read " + path);
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace velmora::gamedata
