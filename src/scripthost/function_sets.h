// The host functions each kind of script is offered, registered in a fixed
// order: the ten common functions, then the kind's own set.
#pragma once

#include <string_view>

#include "scripthost/host_functions.h"

namespace velmora::scripthost {

// The script kinds: process-page.lua, printer.lua, intercept.lua,
// automate.lua and chat.lua.
inline constexpr std::string_view kKindProcess = "process";
inline constexpr std::string_view kKindPrinter = "printer";
inline constexpr std::string_view kKindIntercept = "intercept";
inline constexpr std::string_view kKindAutomate = "automate";
inline constexpr std::string_view kKindWhenever = "whenever";

// The function sets of the kinds, numbered from 0; intercept.lua and
// automate.lua share one.
inline constexpr int kFunctionSets = 4;
// The set of the kind. Any other kind raises a std::logic_error.
int function_set_of(std::string_view kind);

// make_href, the game-data and status getters and the two version texts, each
// bound to the run in the slot.
void register_common_functions(scripting::LuaState L, const RunSlot& slot);

// The set's own functions (a number function_set_of gave).
void register_script_functions(int set, scripting::LuaState L, const RunSlot& slot);

}  // namespace velmora::scripthost
