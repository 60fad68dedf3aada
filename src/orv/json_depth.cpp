/*
 * Counts open brackets in one pass without recursion, tracking string and escape state to tell
 * structure from quoted text.
 */
#include "orv/json_depth.h"

namespace velmora::orv {

bool json_nested_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The 200th open level passes; the 201st returns at once.
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace velmora::orv
