// Paths with handling of the proxy's own: the afterlife page (whose fetch is
// followed by a reset of the session state), automate.lua on demand, and the
// log browser.
#pragma once

#include <chrono>
#include <string_view>

#include "orv/http.h"
#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "server/services.h"

namespace velmora::server {

inline constexpr std::string_view kResetFailure = "afterlife: session state not reset: ";

// How long the log browser waits for a log line still being written before
// its page (then without the lines queued after that one) and this console
// line: a stuck writer cannot hold the page for ever.
inline constexpr std::chrono::seconds kLogPageWait{5};
inline constexpr std::string_view kLogPageLate =
    "custom-logs: the log writer is still busy; the page may lack the latest records";

orv::Response handle_afterlife(const Services& services, const orv::RefType& ref, const orv::Uri& uri,
                               const orv::OptParams& params);
orv::Response handle_automate_page(const Services& services, const orv::RefType& ref, const orv::Uri& uri,
                                   const orv::Params& allparams);
// The log browser: once every log line and record queued before it is written.
orv::Response handle_custom_logs(const Services& services, const orv::RefType& ref, const orv::Uri& uri);

// "(message,detail)", each part in its string rendering.
std::string show_error_pair(const ScriptError& error);

}  // namespace velmora::server
