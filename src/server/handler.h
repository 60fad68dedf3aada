// A request handler and what it is handed: the session as one request sees it.
#pragma once

#include <functional>
#include <memory>

#include "orv/http.h"
#include "orv/log_queue.h"
#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "server/background.h"

namespace velmora::server {

// The connection part, the session data and the log queue of one request, and
// the server's background lanes that its refreshes and checks go to.
struct RequestSession {
  orv::ConnectionType connection;
  orv::SessionDataType sessionData;
  orv::LogChan logChan;
  std::shared_ptr<BackgroundLanes> background;
};

// (request URI, request parameters, request session) to the response; it may fail.
using Handler = std::function<orv::Response(const orv::Uri&, const orv::OptParams&, const RequestSession&)>;

}  // namespace velmora::server
