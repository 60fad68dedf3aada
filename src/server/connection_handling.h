// One browser connection: read one request, find its session and game server,
// run its job on this thread in the turn of `mseq` or `msw`, write the response,
// do the work the answer left for after it and close.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "orv/http.h"
#include "orv/log_queue.h"
#include "orv/unique_fd.h"
#include "server/deadline_watch.h"
#include "server/session_db.h"
#include "server/session_map.h"
#include "server/settings.h"
#include "server/workers.h"

namespace velmora::server {

// What every connection thread shares; it lives as long as the last of them.
struct ConnectionContext {
  ServerSettings settings;
  std::shared_ptr<SessionDb> db;
  std::shared_ptr<SessionMap> sessions;
  std::shared_ptr<JobTurns> mseq;
  std::shared_ptr<JobTurns> msw;
  std::shared_ptr<DeadlineWatch> deadlines;
  std::shared_ptr<BackgroundLanes> background;
  orv::LogChan logChan;
};

// What the request says about its session, worked out before any lookup.
struct RequestFacts {
  std::optional<std::string> cookie;
  orv::Uri uri;
  orv::OptParams params;
  std::optional<std::string> sessionId;
  std::string userAgent;
  bool chat = false;
};

RequestFacts request_facts(const orv::Request& request);

// The first Host header that does not name this proxy by a loopback name
// ("127.0.0.1", "localhost" or "[::1]", in any case, with the port or none). A
// page whose own name was made to point at 127.0.0.1 reaches the proxy under
// that name. A request without Host (HTTP/1.0) passes: every browser sends one.
std::optional<std::string> foreign_host(const orv::Request& request, int port);
// The refusal of a request addressed to another host: 403, the host named in
// plain text with its control bytes removed.
orv::Response refuse_host(std::string_view host);

// The answer to a request that another server could read differently (a header
// name with a blank before its colon): 400, in plain text.
orv::Response refuse_bad_request();

// The character name and the game server of the request.
std::optional<std::string> character_name(const RequestFacts& facts, SessionDb& db);
std::string choose_server(const ServerSettings& settings, const RequestFacts& facts,
                          const std::optional<std::string>& characterName, SessionDb& db);

// The body of a connection thread; failures reach its caller.
void handle_connection(const ConnectionContext& context, orv::UniqueFd socket);

// handle_connection under the connection thread's handlers ("proxyError IO: ",
// "proxyError Some: "); never raises. After a failure, which has closed the
// browser's connection, the thread's deferred work is done before the failure
// is printed.
void connection_thread(const std::shared_ptr<const ConnectionContext>& context, orv::UniqueFd socket);

}  // namespace velmora::server
