#include "server/request_record.h"

#include <exception>
#include <mutex>

#include "orv/api.h"
#include "orv/connection_exception.h"
#include "orv/console.h"
#include "orv/deferred_work.h"
#include "orv/network.h"
#include "platform/logging.h"
#include "server/background.h"
#include "server/page_pipeline.h"

namespace velmora::server {

namespace {

constexpr std::string_view kRefreshFailure = "status retrieval connection error: ";

std::string retrieval_description(const orv::Uri& uri, const orv::OptParams& params) {
  if (!params) return uri.to_string();
  return uri.to_string() + " " + platform::show_masked_opt_pairs(params);
}

// Runs beside the request that started it and may outlive it. One refresh of a
// session waiting to start serves every page fetched before it starts. A
// refresh that cannot start costs only the refresh: the page is already served.
void start_status_refresh(Background& background, const orv::RefType& ref) {
  try {
    background.submit(
        "status refresh failed: ",
        [ref] {
          try {
            ref.refreshstatus(ref);
          } catch (const orv::ConnectionException& e) {
            orv::print_line(std::string(kRefreshFailure) + orv::show_exception(e));
          }
        },
        ref.sessionData.statusLock.get());
  } catch (const std::exception& e) {
    orv::print_line(std::string(kRefreshFailure) + orv::show_exception(e));
  }
}

}  // namespace

orv::RefType make_request_ref(std::shared_ptr<const Services> services, const RequestSession& session,
                              orv::StateCell holder) {
  orv::RefType ref;
  ref.processPage = [services](const orv::RefType& r, const orv::Uri& uri, const orv::OptParams& params) {
    return proxy_process_page(*services, r, uri, params);
  };
  ref.rawRetrievePage = [background = session.background](const orv::RefType& r, const orv::Uri& uri,
                                                           const orv::OptParams& params) {
    return proxy_raw_retrieve_page(background, r, uri, params);
  };
  ref.nochangeRawRetrievePage = proxy_nochange_retrieve_page;
  ref.readstatus = proxy_read_status;
  ref.refreshstatus = proxy_refresh_status;
  ref.connection = session.connection;
  ref.state = std::move(holder);
  ref.sessionData = session.sessionData;
  ref.logChan = session.logChan;
  return ref;
}

orv::FetchResult session_server_fetch(const orv::RefType& ref, const orv::Uri& uri, const orv::OptParams& params) {
  return orv::fetch_page_pipe(uri, params, orv::fetch_context(ref.connection));
}

orv::FetchResult proxy_nochange_retrieve_page(const orv::RefType& ref, const orv::Uri& uri,
                                              const orv::OptParams& params) {
  return platform::log_retrieval_timing(ref, retrieval_description(uri, params), ref.sessionData.retrievalLogState,
                                        [&] { return session_server_fetch(ref, uri, params); });
}

orv::FetchResult proxy_raw_retrieve_page(const std::shared_ptr<BackgroundLanes>& background, const orv::RefType& ref,
                                         const orv::Uri& uri, const orv::OptParams& params) {
  clear_status_cache(ref.sessionData);
  orv::FetchResult result = proxy_nochange_retrieve_page(ref, uri, params);
  // One refresh for all the page's fetches, started once the page is answered:
  // a status read before then fetches the status itself, and the refresh then
  // finds it kept.
  orv::put_off_work([background, ref] { start_status_refresh(background->general, ref); },
                    ref.sessionData.statusLock.get());
  return result;
}

std::string proxy_read_status(const orv::RefType& ref) {
  const orv::SessionDataType& session = ref.sessionData;
  std::lock_guard<std::mutex> hold(*session.statusLock);
  orv::StatusCache seen = session.statusCache->get();
  if (seen.status) return *seen.status;
  std::string status = orv::fetch_api_status(ref);
  // A cache emptied while the fetch ran means a page came meanwhile: this status
  // may predate it, so it is given to the caller but not kept.
  session.statusCache->update([&](orv::StatusCache& cache) {
    if (cache.generation == seen.generation) cache.status = status;
  });
  return status;
}

void proxy_refresh_status(const orv::RefType& ref) { proxy_read_status(ref); }

void clear_status_cache(const orv::SessionDataType& session) {
  session.statusCache->update([](orv::StatusCache& cache) {
    cache.status.reset();
    ++cache.generation;
  });
}

}  // namespace velmora::server
