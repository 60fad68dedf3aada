// One run of one script file: a fresh Lua state with the libraries, the host
// functions of the script's kind and its parameters as string globals; the
// script's returned values read back as optional texts; the state closed on
// every path.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv/records.h"
#include "orv/types.h"
#include "scripthost/settings.h"

namespace velmora::scripthost {

// The failure of a script run and of the entry points: (message, detail). The
// detail is the Lua traceback of a run failure and empty otherwise.
struct script_result_error {
  std::string message;
  std::string detail;
  friend bool operator==(const script_result_error&, const script_result_error&) = default;
};

// What the main chunk returned, in order: strings and numbers as their text,
// every other value as nothing.
using ReturnedValues = std::vector<std::optional<std::string>>;
using RunResult = std::variant<script_result_error, ReturnedValues>;

// Sets the traceback global on the way of an error and passes the error on.
inline constexpr const char* kTracebackChunk =
    "local dtb = debug.traceback; return function(e) velmora_debug_traceback = dtb(\"\", 2) return e end";
inline constexpr const char* kTracebackGlobal = "velmora_debug_traceback";

// What a run past its time limit fails with: "<script file name> ran longer
// than <N> s of Lua", which the message puts after the place where the script
// was stopped ("[string \"...\"]:3: ").
std::string time_limit_message(const std::string& script_path, std::chrono::seconds limit);

// One string global of a run: its name and its text, which stays the caller's
// (a page is not copied on its way into the state).
struct ScriptGlobal {
  std::string_view name;
  const std::string* value;
};

// Runs the script file once as the kind, with the globals set in order. A
// script that does not load or fails while it runs gives an error pair (and its
// console lines); a script file that cannot be read, an unknown kind, or a
// failure of the host while it prepares the state, raises.
RunResult run_lua_code(const ScriptHostSettings& settings, std::string_view kind, const std::string& script_path,
                       const orv::RefType& ref, std::span<const ScriptGlobal> globals);
// The same with each (name, value) pair as a global.
RunResult run_lua_code(const ScriptHostSettings& settings, std::string_view kind, const std::string& script_path,
                       const orv::RefType& ref, const orv::Params& globals);

}  // namespace velmora::scripthost
