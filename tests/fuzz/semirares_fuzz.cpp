// The semirares source: the input is the downloaded source text. The names it
// gives must come back from the cache file they are written to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gamedata/semirares.h"
#include "orv/types.h"
#include "orv/value_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  std::vector<std::string> names;
  try {
    names = gamedata::semirare_names(fuzzing::input_text(data, size));
  } catch (const orv::UserError&) {
    return 0;  // two entries on one line
  }
  FUZZ_CHECK(orv::vt::read_string_list(orv::vt::show_string_list(names)) == names);
  return 0;
}
