// The log files one runner of the log queue appends to.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "orv/unique_fd.h"

namespace velmora::platform {

// Each file stays open between lines and gets every line in one write of its
// own, with no buffer in between: a line is in the file as soon as append returns.
class LogFiles {
 public:
  // Appends line and a line feed, or raises and leaves no part of them in the
  // file. The file is opened (created when missing) first when it is not open
  // yet or when path no longer names the open file: removed, replaced, or a
  // relative path now under another working directory.
  void append(const std::string& path, std::string_view line);

 private:
  struct OpenFile {
    orv::UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
  };
  // The open file that path names, and its size now.
  std::pair<OpenFile&, off_t> file_for(const std::string& path);

  std::map<std::string, OpenFile> open_;
};

// Opens path for appending (creating it), appends line and a line feed as
// append does, and closes it again.
void append_once(const std::string& path, std::string_view line);

}  // namespace velmora::platform
