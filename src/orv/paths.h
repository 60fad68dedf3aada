// The base directory and the directories by kind under it.
#pragma once

#include <string>
#include <string_view>

namespace velmora::orv {

std::string base_directory();                      // always ends in "/"
std::string get_directory(std::string_view kind);  // "state", "detailed log", "log"; created
// The file in the directory of the kind. A name that contains "/" or a control
// byte (below 32, or 127), or is "." or "..", is refused with a UserError.
std::string get_file_path(std::string_view kind, std::string_view file_name);
// The check of get_file_path alone: raises its UserError, walks no directory.
void check_file_name(std::string_view file_name);

}  // namespace velmora::orv
