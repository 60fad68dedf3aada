// The session record of one page request: how the request's own code, the
// scripts run for it and the game-information readers reach the game server and
// the session's cached status.
#pragma once

#include <memory>

#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "server/background.h"
#include "server/handler.h"
#include "server/services.h"

namespace velmora::server {

// processPage is the page pipeline; the state cell is the request's own holder.
orv::RefType make_request_ref(std::shared_ptr<const Services> services, const RequestSession& session,
                              orv::StateCell holder);

// One fetch over the record's game-server connection: no logging, no status or
// state side effects.
orv::FetchResult session_server_fetch(const orv::RefType& ref, const orv::Uri& uri, const orv::OptParams& params);

// session_server_fetch with its "http-log.txt" lines.
orv::FetchResult proxy_nochange_retrieve_page(const orv::RefType& ref, const orv::Uri& uri,
                                              const orv::OptParams& params);
// Empties the status cache, fetches, then queues a refresh of the status in the
// background without waiting for it, once the thread's answer is out (put off
// on its deferred work: one refresh however many fetches).
orv::FetchResult proxy_raw_retrieve_page(const std::shared_ptr<BackgroundLanes>& background, const orv::RefType& ref,
                                         const orv::Uri& uri, const orv::OptParams& params);

// The cached status; on a miss fetched from the status interface and stored,
// unless the cache was emptied while the fetch ran. Holds statusLock throughout.
// Lock order: a worker's turn, then statusLock, then the game-server
// connection's turn, which is held for one job only.
std::string proxy_read_status(const orv::RefType& ref);
void proxy_refresh_status(const orv::RefType& ref);

// Empties the session's status cache and starts its next generation.
void clear_status_cache(const orv::SessionDataType& session);

}  // namespace velmora::server
