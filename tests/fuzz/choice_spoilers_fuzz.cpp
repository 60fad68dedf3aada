// The choice spoilers' source: the input is the downloaded script. The file made
// from it must read back as records of a choice number and a list of spoilers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "gamedata/choice_spoilers.h"
#include "orv/types.h"
#include "orv/value_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  namespace vt = orv::vt;
  std::string file;
  try {
    file = gamedata::choice_spoilers_table(fuzzing::input_text(data, size));
  } catch (const orv::UserError&) {
    return 0;  // two choices on one line
  }
  std::optional<vt::Value> records = vt::parse(file);
  FUZZ_CHECK(records.has_value() && records->kind == vt::Value::Kind::List);
  for (const vt::Value& record : records->items) {
    std::optional<orv::Params> fields = vt::as_pairs(record);
    FUZZ_CHECK(fields.has_value() && fields->size() == 2);
    FUZZ_CHECK((*fields)[0].first == "choice number");
    FUZZ_CHECK((*fields)[1].first == "spoilers");
    FUZZ_CHECK(vt::read_string_list((*fields)[1].second).has_value());
  }
  return 0;
}
