#include "orv/environment.h"

#include <stdlib.h>

namespace velmora::orv {

std::optional<std::string> lookup_env(const std::string& name) {
  if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace velmora::orv
