// Environment variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::orv {

// Nothing for an unset variable or a name that cannot be one.
std::optional<std::string> lookup_env(const std::string& name);

// A whole number as a setting holds it: the standard form of whole numbers with
// no white space anywhere, so " 5" and "5 " are refused alike. Nothing when the
// text is not one.
std::optional<std::int64_t> read_setting_number(std::string_view text);

// A setting that counts something in whole units from 1 up to the largest int:
// nothing when unset; a UserError "<name> is not a whole number of <units>
// from 1: <value>" when set to anything else (read_setting_number's rule).
std::optional<int> lookup_env_count(const std::string& name, const std::string& units);

}  // namespace velmora::orv
