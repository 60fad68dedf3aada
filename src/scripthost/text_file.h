// Reading a whole file as text: the script files and the game-data cache.
#pragma once

#include <memory>
#include <string>

namespace velmora::scripthost {

// Every byte of the file; raises a std::system_error naming the path when it
// cannot be opened or read.
std::string read_text_file(const std::string& path);

// The text of a script file, read again only when a look at the file finds it
// changed (device, inode, size, or a modification or change time to the
// nanosecond) since the text kept for its path was read. Raises as
// read_text_file.
std::shared_ptr<const std::string> read_script_file(const std::string& path);

}  // namespace velmora::scripthost
