// Reading a whole file as text: the script files and the game-data cache.
#pragma once

#include <string>

namespace velmora::scripthost {

// Every byte of the file; raises a std::system_error naming the path when it
// cannot be opened or read.
std::string read_text_file(const std::string& path);

}  // namespace velmora::scripthost
