#include "scripthost/table_text.h"

#include <fmt/format.h>

#include <optional>

#include "orv/console.h"
#include "orv/types.h"
#include "orv/value_text.h"
#include "scripthost/read_value.h"

namespace velmora::scripthost {

std::string parse_table_string(const std::string& text) {
  std::optional<orv::Params> pairs = read_maybe<orv::Params>(text);
  if (!pairs) {
    orv::print_line(kParseTableStringError + orv::vt::show_string(text));
    return "";
  }
  std::string entries;
  int number = 0;
  for (const auto& [key, value] : *pairs) {
    if (number > 0) entries += ", ";
    entries += fmt::format("[{}] = {{ key = {}, value = {} }}", ++number, orv::vt::show_string(key),
                           orv::vt::show_string(value));
  }
  return fmt::format("return {{ {} }}", entries);
}

}  // namespace velmora::scripthost
