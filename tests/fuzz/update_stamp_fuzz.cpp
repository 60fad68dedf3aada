// The update stamp of "cache/data/last_update": the input is the file's content.
// A stamp it reads is written and read again as the same stamp.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "gamedata/update_stamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  std::optional<gamedata::UpdateStamp> stamp =
      gamedata::read_update_stamp(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!stamp) return 0;
  FUZZ_CHECK(stamp->time.picoseconds >= 0 && stamp->time.picoseconds < 1'000'000'000'000);
  std::string shown = gamedata::show_update_stamp(*stamp);
  std::optional<gamedata::UpdateStamp> again = gamedata::read_update_stamp(shown);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->identification == stamp->identification);
  FUZZ_CHECK(again->time == stamp->time);
  return 0;
}
