// The state-file reader: the input is the content of a state file. A map it
// reads is written back and must read again as the same map, the file then
// holding exactly its rendering and one line feed.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "orv/paths.h"
#include "orv/types.h"
#include "orv/unique_fd.h"
#include "orv/value_text.h"
#include "state/state_files.h"
#include "support/temp_env.h"

namespace velmora::fuzzing {
namespace {

const char* const kFileName = "session-fuzz.state";

// The whole run shares one temporary state directory, removed at exit.
std::unique_ptr<testing::TempEnv> environment;

void put_file(const std::string& path, std::string_view content) {
  orv::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  FUZZ_CHECK(fd.valid());
  FUZZ_CHECK(orv::write_all(fd.get(), content));
}

}  // namespace
}  // namespace velmora::fuzzing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::fuzzing::environment = std::make_unique<velmora::testing::TempEnv>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const std::string path = orv::get_file_path("state", fuzzing::kFileName);
  fuzzing::put_file(path, std::string_view(reinterpret_cast<const char*>(data), size));
  state::StateMap map;
  try {
    map = state::read_state_file(fuzzing::kFileName);
  } catch (const orv::UserError&) {
    return 0;  // not a state map
  }
  state::write_state_file(fuzzing::kFileName, map);
  FUZZ_CHECK(testing::read_file(path) == orv::vt::show_string_map(map) + "\n");
  FUZZ_CHECK(state::read_state_file(fuzzing::kFileName) == map);
  return 0;
}
