// parse_table_string: the value text of a list of pairs of strings (the form of
// the params global) as Lua source that builds the matching params table.
#pragma once

#include <string>

namespace velmora::scripthost {

inline constexpr const char* kParseTableStringError = "parse_table_string error: ";

// "return { [1] = { key = \"k\", value = \"v\" }, ... }" with keys and values
// written as Lua string literals that evaluate to exactly their bytes. A text
// that is not exactly one such list prints kParseTableStringError + the text as
// a value-text string and gives "".
std::string parse_table_string(const std::string& text);

}  // namespace velmora::scripthost
