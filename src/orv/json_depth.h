// The one nesting limit of every JSON text the proxy reads, checked before the
// text is parsed: the parser, copies of values and their conversions for scripts
// recurse once a level, and a text nested a hundred thousand levels deep would
// overflow the stack of the thread that reads it.
#pragma once

#include <string_view>

namespace velmora::orv {

// Every array and object is one level.
inline constexpr int kMaxJsonDepth = 200;

// True when the text opens more than kMaxJsonDepth arrays and objects at once.
// Brackets inside strings are not counted; a text that is no JSON may pass, and
// then its parse fails before it reaches a level the count did not see.
bool json_nested_too_deep(std::string_view text);

}  // namespace velmora::orv
