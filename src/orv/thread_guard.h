// The last handler of every thread body and every thread start: whatever was
// raised becomes one prefixed console line, and nothing leaves it, not even a
// failure to print (memory may be what ran out).
#pragma once

#include <string_view>

namespace velmora::orv {

// Prints prefix and the text of the exception being handled; call it only
// inside a catch block.
void print_caught(std::string_view prefix, bool toErrorStream = false) noexcept;

// Runs body; whatever it raises is printed by print_caught.
template <class Body>
void run_guarded(std::string_view prefix, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    print_caught(prefix);
  }
}

}  // namespace velmora::orv
