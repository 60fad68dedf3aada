// A request handler and what it is handed: the session triple of the request.
#pragma once

#include <functional>

#include "orv/http.h"
#include "orv/log_queue.h"
#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"

namespace velmora::server {

// The connection part, the session data and the log queue of one request.
struct SessionTriple {
  orv::ConnectionType connection;
  orv::SessionDataType sessionData;
  orv::LogChan logChan;
};

// (request URI, request parameters, session triple) to the response; it may fail.
using Handler = std::function<orv::Response(const orv::Uri&, const orv::OptParams&, const SessionTriple&)>;

}  // namespace velmora::server
