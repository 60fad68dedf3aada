#include "orv/types.h"

#include <time.h>

#include "orv/connection_exception.h"

namespace velmora::orv {

const std::string* first_value(const Params& params, std::string_view name) {
  for (const auto& [n, v] : params)
    if (n == name) return &v;
  return nullptr;
}

std::string show_exception(const std::exception& e) {
  // An exception of neither type falls through to its plain what().
  if (auto* user = dynamic_cast<const UserError*>(&e)) return "user error (" + std::string(user->what()) + ")";
  if (auto* conn = dynamic_cast<const ConnectionException*>(&e)) return conn->rendering();
  return e.what();
}

double wall_clock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace velmora::orv
