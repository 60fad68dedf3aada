// The road of every page the dispatcher does not handle itself: intercept.lua
// fetches the page (through submit_page and so the page pipeline), automate.lua
// may rewrite it, and the final step runs printer.lua.
#pragma once

#include "orv/http.h"
#include "server/dispatch.h"
#include "server/final_page.h"

namespace velmora::server {

inline constexpr std::string_view kNoLogHandle = "meh, nolog handle";
inline constexpr std::string_view kNoPageLoaded = "{No page loaded.}";

orv::Response unhandled_page(const RoadRequest& request);

// intercept.lua, then automate.lua on its page.
PageTriple run_intercept(const RoadRequest& request);

}  // namespace velmora::server
