#include "orv/thread_guard.h"

#include <exception>
#include <string>

#include "orv/console.h"
#include "orv/types.h"

namespace velmora::orv {

void print_caught(std::string_view prefix, bool toErrorStream) noexcept {
  try {
    std::string line(prefix);
    try {
      throw;
    } catch (const std::exception& e) {
      line += show_exception(e);
    } catch (...) {
      line += "unknown error";
    }
    if (toErrorStream) print_error_line(line);
    else print_line(line);
  } catch (...) {
    // Nothing is left to print with; the thread goes on without its line.
  }
}

}  // namespace velmora::orv
