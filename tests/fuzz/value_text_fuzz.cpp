// The value-text reader. Whatever it accepts must come back unchanged through
// the writer: the value, and each typed shape the value can be taken at.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "orv/value_text.h"

namespace velmora::fuzzing {
namespace {

namespace vt = orv::vt;

// The shape's writer output reads back, through its typed reader, as the same.
template <class T, class Show, class Read>
void check_shape(const std::optional<T>& taken, Show show, Read read) {
  if (!taken) return;
  std::string shown = show(*taken);
  std::optional<T> again = read(shown, vt::Trailing::Strict);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *taken);
}

void check_value(const vt::Value& v) {
  std::string shown = vt::show(v);
  std::optional<vt::Value> again = vt::parse(shown);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(vt::compare(*again, v) == 0);
  FUZZ_CHECK(vt::show(*again) == shown);

  check_shape(vt::as_string(v), vt::show_string, vt::read_string);
  check_shape(vt::as_int(v), [](std::int64_t n) { return std::to_string(n); }, vt::read_int);
  check_shape(vt::as_string_list(v), vt::show_string_list, vt::read_string_list);
  check_shape(vt::as_pairs(v), vt::show_pairs, vt::read_pairs);
  check_shape(vt::as_opt_pairs(v), vt::show_opt_pairs, vt::read_opt_pairs);
  check_shape(vt::as_string_map(v), vt::show_string_map, vt::read_string_map);
}

}  // namespace
}  // namespace velmora::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<orv::vt::Value> strict = orv::vt::parse(text, orv::vt::Trailing::Strict);
  std::optional<orv::vt::Value> line = orv::vt::parse(text, orv::vt::Trailing::OneLineFeed);
  // A value the strict reader takes is also taken when one line feed may follow.
  if (strict) {
    FUZZ_CHECK(line.has_value());
    FUZZ_CHECK(orv::vt::compare(*strict, *line) == 0);
  }
  if (line) fuzzing::check_value(*line);
  return 0;
}
