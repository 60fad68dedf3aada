// The state-file reader: the input is the content of a state file. A map it
// reads is written back and must read again as the same map, the file then
// holding exactly its rendering and one line feed.
#include <fcntl.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// A fresh VELMORA_DIRECTORY for the whole run, removed at exit. The working
// directory stays, so that the fuzzer's relative corpus paths keep working.
class StateDirectory {
 public:
  StateDirectory() {
    // In memory where the machine has it: every run replaces a file.
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    pattern += "/velmora-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    dir_ = pattern;
    ::setenv("VELMORA_DIRECTORY", (dir_ + "/").c_str(), 1);
  }
  ~StateDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::string dir_;
};

std::unique_ptr<StateDirectory> state_directory;

void put_file(const std::string& path, std::string_view content) {
  orv::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  FUZZ_CHECK(fd.valid());
  FUZZ_CHECK(orv::write_all(fd.get(), content));
}

}  // namespace
}  // namespace velmora::fuzzing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::fuzzing::state_directory = std::make_unique<velmora::fuzzing::StateDirectory>();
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
  FUZZ_CHECK(velmora::testing::read_file(path) == orv::vt::show_string_map(map) + "\n");
  FUZZ_CHECK(state::read_state_file(fuzzing::kFileName) == map);
  return 0;
}
