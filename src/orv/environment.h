// Environment variables.
#pragma once

#include <optional>
#include <string>

namespace velmora::orv {

// Nothing for an unset variable or a name that cannot be one.
std::optional<std::string> lookup_env(const std::string& name);

// A setting that counts something in whole units from 1 up to the largest int:
// nothing when unset; a UserError "<name> is not a whole number of <units>
// from 1: <value>" when set to anything else.
std::optional<int> lookup_env_count(const std::string& name, const std::string& units);

}  // namespace velmora::orv
