// The tab-separated data files: the input is one downloaded file. Its rows go
// through each table's record reader; what a reader gives must be what the cache
// file holds, and the recipes file must read back as value text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gamedata/download.h"
#include "gamedata/items.h"
#include "gamedata/recipes.h"
#include "gamedata/source_text.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::fuzzing {
namespace {

namespace vt = orv::vt;

// A whole number as the readers give it: "0", or an optional minus sign and
// digits without a leading zero.
bool decimal_text(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (s.empty() || (s.front() == '0' && s.size() > 1)) return false;
  return s.find_first_not_of("0123456789") == std::string_view::npos;
}

void check_row(const gamedata::Row& row) {
  FUZZ_CHECK(!row.empty());
  for (const std::string& field : row) FUZZ_CHECK(field.find_first_of("\t\n") == std::string::npos);
}

}  // namespace
}  // namespace velmora::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<gamedata::Row> rows;
  try {
    rows = gamedata::data_table_rows("fuzz.txt", text);
  } catch (const orv::UserError&) {
    FUZZ_CHECK(text.empty());  // only a text without any line is refused
    return 0;
  }
  std::vector<std::string> recipes;
  for (const gamedata::Row& row : rows) {
    fuzzing::check_row(row);
    if (auto item = gamedata::item_row(row)) FUZZ_CHECK(fuzzing::decimal_text(item->second));
    if (auto amount = gamedata::amount_row(row)) FUZZ_CHECK(fuzzing::decimal_text(amount->second));
    if (auto recipe = gamedata::recipe_row(row)) recipes.push_back(*recipe);
  }
  std::optional<orv::vt::Value> file = orv::vt::parse(gamedata::show_list(recipes));
  FUZZ_CHECK(file.has_value());
  FUZZ_CHECK(file->items.size() == recipes.size());
  for (const orv::vt::Value& entry : file->items) {
    FUZZ_CHECK(entry.kind == orv::vt::Value::Kind::Tuple && entry.items.size() == 2);
    FUZZ_CHECK(orv::vt::as_string(entry.items[0]).has_value());
    FUZZ_CHECK(orv::vt::as_pairs(entry.items[1]).has_value());
  }
  return 0;
}
