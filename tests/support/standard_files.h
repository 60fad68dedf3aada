// Which files the process's standard descriptors are, so that a test can tell
// that nothing it ran closed or replaced them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace velmora::testing {

// (device, inode) of descriptors 0, 1 and 2; a closed one reads as zeros.
inline std::vector<std::pair<dev_t, ino_t>> standard_files() {
  std::vector<std::pair<dev_t, ino_t>> files;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    files.emplace_back(::fstat(fd, &st) == 0 ? std::pair(st.st_dev, st.st_ino) : std::pair(dev_t{}, ino_t{}));
  }
  return files;
}

}  // namespace velmora::testing
