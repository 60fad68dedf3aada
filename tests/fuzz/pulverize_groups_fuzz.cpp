// The pulverize groups' source: the input is the downloaded script. The file
// made from it must read back as (name, [id, ...]) entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "gamedata/pulverize_groups.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::fuzzing {
namespace {

// Ids are copied from the source digit for digit, so one past 64 bits is written
// as it stands and cannot read back as a number.
bool holds_long_number(std::string_view text) {
  std::size_t run = 0;
  for (char c : text) {
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run > 18) return true;
  }
  return false;
}

}  // namespace
}  // namespace velmora::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  namespace vt = orv::vt;
  std::string file;
  try {
    file = gamedata::pulverize_groups_table(fuzzing::input_text(data, size));
  } catch (const orv::UserError&) {
    return 0;  // the declarations are not there as the script writes them
  }
  std::optional<vt::Value> groups = vt::parse(file);
  if (!groups) {
    FUZZ_CHECK(fuzzing::holds_long_number(file));
    return 0;
  }
  FUZZ_CHECK(groups->kind == vt::Value::Kind::List);
  for (const vt::Value& group : groups->items) {
    FUZZ_CHECK(group.kind == vt::Value::Kind::Tuple && group.items.size() == 2);
    FUZZ_CHECK(vt::as_string(group.items[0]).has_value());
    FUZZ_CHECK(group.items[1].kind == vt::Value::Kind::List);
    for (const vt::Value& id : group.items[1].items) FUZZ_CHECK(vt::as_int(id).has_value());
  }
  return 0;
}
