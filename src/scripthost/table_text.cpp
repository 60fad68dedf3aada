#include "scripthost/table_text.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "orv/console.h"
#include "orv/types.h"
#include "orv/value_text.h"
#include "scripthost/read_value.h"

namespace velmora::scripthost {

namespace {

// A Lua string literal that loadstring evaluates to exactly these bytes. The
// escapes value text shares with Lua stay; every other control or high byte is
// written as three decimal digits, so a digit after it is never taken in.
std::string lua_string_literal(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 7 && c <= 13) {
      out += '\\';
      out += "abtnvfr"[c - 7];
    } else if (c < 32 || c >= 127) {
      out += fmt::format("\\{:03d}", c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace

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
    entries += fmt::format("[{}] = {{ key = {}, value = {} }}", ++number, lua_string_literal(key),
                           lua_string_literal(value));
  }
  return fmt::format("return {{ {} }}", entries);
}

}  // namespace velmora::scripthost
