// Environment variables.
#pragma once

#include <optional>
#include <string>

namespace velmora::orv {

// Nothing for an unset variable or a name that cannot be one.
std::optional<std::string> lookup_env(const std::string& name);

}  // namespace velmora::orv
