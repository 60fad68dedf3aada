#include "orv/environment.h"

#include <stdlib.h>

#include <cstdint>
#include <limits>

#include "orv/numbers.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::orv {

std::optional<std::string> lookup_env(const std::string& name) {
  if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::int64_t> read_setting_number(std::string_view text) {
  // The white space the number reader knows, the no-break space included: it
  // would take it before the number and refuse it after.
  if (text.find_first_of(" \t\n\v\f\r\xA0") != std::string_view::npos) return std::nullopt;
  return read_maybe_int(text);
}

std::optional<int> lookup_env_count(const std::string& name, const std::string& units) {
  std::optional<std::string> value = lookup_env(name);
  if (!value) return std::nullopt;
  std::optional<std::int64_t> count = read_setting_number(*value);
  if (!count || *count < 1 || *count > std::numeric_limits<int>::max())
    throw UserError(name + " is not a whole number of " + units + " from 1: " + vt::show_string(*value));
  return static_cast<int>(*count);
}

}  // namespace velmora::orv
