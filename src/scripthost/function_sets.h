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

// make_href, the game-data and status getters and the two version texts.
void register_common_functions(scripting::LuaState L, const RunContext& ctx);

// The kind's own set. Any other kind raises a std::logic_error.
void register_script_functions(std::string_view kind, scripting::LuaState L, const RunContext& ctx);

}  // namespace velmora::scripthost
