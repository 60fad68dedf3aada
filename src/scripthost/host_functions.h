// Registering host functions for one script run. A stack-level function reads
// its own arguments, pushes its results and gives their count; its wrapper logs
// each call that returns and turns a failure into a console line and a script
// error. Typed functions go through the binding's own registration.
#pragma once

#include <string_view>

#include "orv/records.h"
#include "scripthost/settings.h"
#include "scripting/lua_types.h"

namespace velmora::scripthost {

// What every host function of a run is bound to; it outlives the run's state.
struct RunContext {
  const orv::RefType& ref;
  const ScriptHostSettings& settings;
};

// Where the host functions of a state find their run: a state is filled before
// its run is known, and the run binds it here for as long as the state is open.
class RunSlot {
 public:
  // Raises a std::logic_error when no run is bound.
  const RunContext& context() const;
  void bind(const RunContext* ctx) { ctx_ = ctx; }

 private:
  const RunContext* ctx_ = nullptr;
};

using StackFunction = int (*)(scripting::LuaState, const RunContext&);

// A named stack-level function; entries live for the whole process.
struct StackEntry {
  const char* name;
  StackFunction fn;
};

inline constexpr std::string_view kRunLuaFunctionLog = "runluafunction ";
inline constexpr std::string_view kLuaErrorLine = "lua error: ";
inline constexpr std::string_view kDebugPrintLog = "velmora_debug_print: ";

// Makes the entry the global of its name. A call that returns writes the script
// log line "runluafunction <name>"; a failure prints "lua error: <text>" and
// raises <text> in the script ("user error (<message>)" for a UserError).
void register_stack_function(scripting::LuaState L, const RunSlot& slot, const StackEntry& entry);

// velmora_debug_print(text): the text to the script log, nil back.
void register_debug_print(scripting::LuaState L, const orv::RefType& ref);

// Lua's own print writes to standard output around the console sink; this print
// makes the same line (each value through tostring, tab-separated) and prints it
// through the sink, so a script's lines are masked like every other.
void register_console_print(scripting::LuaState L);

// Makes the binding show a failure of a typed host function as the console
// does (orv::show_exception). Idempotent; cheap after the first call.
void install_exception_text();

}  // namespace velmora::scripthost
