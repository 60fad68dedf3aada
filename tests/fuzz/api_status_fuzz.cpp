// The readers of the status interface's reply: the input is the reply text the
// record's status cell holds.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_support.h"
#include "orv/api.h"
#include "orv/records.h"
#include "orv/types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const std::string reply(reinterpret_cast<const char*>(data), size);
  orv::RefType ref;
  ref.readstatus = [&reply](const orv::RefType&) { return reply; };
  // A reply that is not a status, or an id or count that is not a number, is a
  // runtime_error naming the reader; anything else escaping is a finding.
  try {
    orv::get_api_status(ref);
  } catch (const std::runtime_error&) {
  }
  try {
    orv::get_api_inventory(ref);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
