// submit_page: the one way a script fetches a page from the game server. It goes
// through the run's page road (processPage), so a submitted page is logged,
// passes process-page.lua and has the state saved like any other.
#pragma once

#include "scripthost/host_functions.h"

namespace velmora::scripthost {

// submit_page(method, url [, params]) -> page text, final URL.
int submit_page(scripting::LuaState L, const RunContext& ctx);

}  // namespace velmora::scripthost
