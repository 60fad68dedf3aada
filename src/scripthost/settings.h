// What the script host is given by the program that runs it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace velmora::scripthost {

// Gives the latest release's version text, or "?" when the answer is not one;
// fetches anew on every call, through the game-server client and its timeouts.
using LatestVersionReader = std::function<std::string()>;

struct ScriptHostSettings {
  LatestVersionReader latest_version;  // empty: scripts that ask get an error
  // What one run's Lua state may allocate; beyond it the script gets Lua's
  // "not enough memory" error.
  std::size_t script_memory_bytes = std::size_t{1024} << 20;
  // How long one run may spend running Lua, the time inside host functions
  // not counted; beyond it the run fails (time_limit_message, script_run.h).
  std::chrono::seconds script_time_limit{10};
};

}  // namespace velmora::scripthost
