// Paths with handling of the proxy's own: the afterlife page (whose fetch is
// followed by a reset of the session state), automate.lua on demand, and the
// log browser.
#pragma once

#include "orv/http.h"
#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "server/services.h"

namespace velmora::server {

inline constexpr std::string_view kResetFailure = "afterlife: session state not reset: ";

orv::Response handle_afterlife(const Services& services, const orv::RefType& ref, const orv::Uri& uri,
                               const orv::OptParams& params);
orv::Response handle_automate_page(const Services& services, const orv::RefType& ref, const orv::Uri& uri,
                                   const orv::Params& allparams);
orv::Response handle_custom_logs(const Services& services, const orv::Uri& uri);

// "(message,detail)", each part in its string rendering.
std::string show_error_pair(const ScriptError& error);

}  // namespace velmora::server
