#include "server/dispatch.h"

#include <exception>

#include "orv/console.h"
#include "orv/deferred_work.h"
#include "orv/form_encoding.h"
#include "orv/value_text.h"
#include "platform/logging.h"
#include "server/background.h"
#include "server/default_road.h"
#include "server/final_page.h"
#include "server/login.h"
#include "server/own_pages.h"
#include "server/request_record.h"
#include "server/settings_store.h"
#include "state/state_loading.h"
#include "turnlog/timing.h"

namespace velmora::server {

namespace {

using Road = orv::Response (*)(const RoadRequest&);

// Whether a road runs while the state cannot be read. A guarded one is replaced
// by the game's own page for the path.
enum class Guard { Guarded, Open };

struct Route {
  std::string_view path;
  bool needsParams;  // taken only by a request with parameters (a form post)
  Guard guard;
  Road road;
};

// Tested in this order by exact path; anything else takes the default road.
const Route kRoutes[] = {
    {"/afterlife.php", false, Guard::Open,
     [](const RoadRequest& r) { return handle_afterlife(r.services, r.ref, r.uri, r.params); }},
    {"/custom-automate-page", false, Guard::Guarded,
     [](const RoadRequest& r) { return handle_automate_page(r.services, r.ref, r.uri, r.allparams); }},
    {"/custom-load-settings", false, Guard::Guarded,
     [](const RoadRequest& r) { return load_settings_from_server(r.ref, r.uri, r.allparams); }},
    {"/custom-logs", false, Guard::Guarded,
     [](const RoadRequest& r) { return handle_custom_logs(r.services, r.ref, r.uri); }},
    {"/custom-settings", false, Guard::Guarded,
     [](const RoadRequest& r) { return handle_custom_settings(r.services, r.ref, r.uri, r.params, r.allparams); }},
    {"/custom-store-settings", false, Guard::Guarded,
     [](const RoadRequest& r) { return store_settings_on_server(r.ref, r.uri, r.allparams); }},
    {"/login.php", true, Guard::Open,
     [](const RoadRequest& r) { return handle_login(r.services, r.background.logs, r.ref, r.uri, r.params, r.allparams); }},
};

const Route* find_route(const orv::Uri& uri, const orv::OptParams& params) {
  for (const Route& route : kRoutes)
    if (uri.path() == route.path && (!route.needsParams || params)) return &route;
  return nullptr;
}

orv::Response state_guard(const RoadRequest& request, const Route& route) {
  if (!request.canread && route.guard == Guard::Guarded) {
    orv::print_line(kCantReadState);
    return answer_without_state(request.services, request.ref, request.uri, request.params);
  }
  return route.road(request);
}

constexpr std::string_view kDataUpdateFailure = "data update failed: ";

// A failed read counts as due: the update itself reads the stamps again and
// reports what fails.
bool data_update_due(const Services& services) {
  try {
    return services.data_update_due();
  } catch (const std::exception&) {
    return true;
  }
}

// Whether an update is due is read from the stamps after the request's answer;
// a due update runs in the data lane, off the request's road, and reads them
// again there: an update that waits to start serves every request before it.
void check_data_update(const std::shared_ptr<const Services>& services, BackgroundLanes& background) {
  static const char lane_key = 0;
  try {
    if (!data_update_due(*services)) return;
    background.data.submit(
        std::string(kDataUpdateFailure),
        [services] {
          if (data_update_due(*services)) services->update_data_files();
        },
        &lane_key);
  } catch (const std::exception& e) {
    orv::print_error_line(std::string(kDataUpdateFailure) + orv::show_exception(e));
  }
}

void start_data_update(const std::shared_ptr<const Services>& services, const RequestSession& session) {
  orv::put_off_work([services, background = session.background] { check_data_update(services, *background); });
}

}  // namespace

orv::Params all_params(const orv::Uri& uri, const orv::OptParams& params) {
  orv::Params all = orv::get_uri_params(uri).value_or(orv::Params{});
  if (params) all.insert(all.end(), params->begin(), params->end());
  return all;
}

orv::RefType load_request_state(const std::shared_ptr<const Services>& services, const orv::Uri& uri,
                                const RequestSession& session) {
  double t0 = orv::wall_clock();
  orv::StateCell holder = orv::make_cell<std::optional<orv::StateMaps>>();
  orv::RefType ref = make_request_ref(services, session, holder);
  std::optional<orv::StateMaps> loaded;
  try {
    ref.readstatus(ref);
    loaded = state::ensure_state_loaded(ref);
  } catch (const std::exception& e) {
    orv::print_line(std::string(kLoadStateFailure) + orv::show_exception(e));
  }
  holder->set(std::move(loaded));
  turnlog::log_time_interval(ref, "loadstate: " + uri.to_string(), orv::wall_clock(), t0);
  return ref;
}

orv::Response proxy_handler(const std::shared_ptr<const Services>& services, const orv::Uri& uri,
                            const orv::OptParams& params, const RequestSession& session) {
  platform::log_debug_msg(orv::logging_only_record(session.logChan),
                          "proxy handler: " + uri.to_string() + " [" + platform::show_masked_opt_pairs(params) + "]");
  start_data_update(services, session);
  orv::RefType ref = load_request_state(services, uri, session);
  const bool canread = orv::state_available(ref);
  orv::Params allparams = all_params(uri, params);
  platform::log_debug_msg(ref, "proxy handler: state{" + orv::vt::show_bool(canread) + "}, allparams [" +
                                   platform::show_masked_pairs(allparams) + "]");

  RoadRequest request{*services, ref, uri, params, allparams, canread, *session.background};
  if (const Route* route = find_route(uri, params)) return state_guard(request, *route);
  return unhandled_page(request);
}

}  // namespace velmora::server
