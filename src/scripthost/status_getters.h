// The character's status and inventory as the game's status interface gives
// them, through the run's readstatus (the session's cached status on the page
// road, a fresh fetch on the chat road). Any arguments are ignored.
#pragma once

#include "scripthost/host_functions.h"

namespace velmora::scripthost {

// Stack-level: the "status" member as a Lua value.
int get_status_info(scripting::LuaState L, const RunContext& ctx);

// Stack-level: item id (a number key) -> count.
int get_inventory_counts(scripting::LuaState L, const RunContext& ctx);

}  // namespace velmora::scripthost
