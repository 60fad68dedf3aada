/*
 * Fetches a page and takes it through the turn log, the page script and the state save, in that
 * order. proxy_process_page prepares a recorder before the fetch, hands it the fetched page
 * afterwards, then gives the same text to the script. A failed recording or a reported script
 * error does not stop the page, while an exception from the fetch leaves before the script and the
 * save.
 */
#include "server/page_pipeline.h"

#include <exception>
#include <string>

#include "orv/connection_exception.h"
#include "orv/console.h"
#include "orv/form_encoding.h"
#include "platform/logging.h"
#include "state/state_files.h"
#include "turnlog/timing.h"

namespace velmora::server {

namespace {

void append(orv::Params& to, const orv::OptParams& from) {
  if (from) to.insert(to.end(), from->begin(), from->end());
}

std::string tail(const orv::Uri& uri, const orv::OptParams& params) {
  return uri.to_string() + " [" + platform::show_masked_opt_pairs(params) + "]";
}

// Only a connection failure is absorbed here, and it costs the page its turn log record. Other
// exceptions pass on and stop the request before the page is fetched.
std::optional<PageLoadRecorder> take_snapshot(const Services& services, const orv::RefType& ref) {
  try {
    return services.setup_turn_log_data(ref);
  } catch (const orv::ConnectionException& e) {
    orv::print_line(std::string(kSnapshotFailure) + orv::show_exception(e));
    return std::nullopt;
  }
}

// The game has served the page already: a record that cannot be written must not
// keep it from the player.
void record_page_load(const PageLoadRecorder& log_page_load, const orv::Uri& uri, const orv::FetchResult& fetched,
                      const orv::OptParams& params, const orv::RefType& ref) {
  try {
    log_page_load(uri, fetched.uri, params, fetched.text, ref);
  } catch (const std::exception& e) {
    orv::print_line(std::string(kPageLoadFailure) + orv::show_exception(e));
  }
}

}  // namespace

// Nothing is merged, so a repeated name stays repeated. Asking for /a?x=1, ending on /b?y=2 and
// posting z=3 gives x, y, z; when the final URI is still /a?x=1, x appears twice.
orv::Params page_params(const orv::Uri& requested, const orv::Uri& final_uri, const orv::OptParams& params) {
  orv::Params all;
  append(all, orv::get_uri_params(requested));
  append(all, orv::get_uri_params(final_uri));
  append(all, params);
  return all;
}

orv::PageOutcome proxy_process_page(const Services& services, const orv::RefType& ref, const orv::Uri& uri,
                                    const orv::OptParams& params) {
  platform::log_debug_msg(ref, "process page: " + tail(uri, params));
  // Must come before the fetch, because loading the page can change the game state that the
  // recorder is prepared from.
  std::optional<PageLoadRecorder> snapshot = take_snapshot(services, ref);

  double t0 = orv::wall_clock();
  platform::log_file_download(ref, uri, params);
  orv::FetchResult fetched = ref.rawRetrievePage(ref, uri, params);
  turnlog::log_time_interval(ref, "fetchpage: " + uri.to_string(), orv::wall_clock(), t0);

  // Recorded ahead of the script, so the log gets the page as fetched and not as rewritten.
  if (snapshot) record_page_load(*snapshot, uri, fetched, params, ref);

  double t2 = orv::wall_clock();
  ScriptOutcome<std::string> processed = services.run_process_page_script(
      ref, uri, fetched.uri, fetched.text, page_params(uri, fetched.uri, params));
  turnlog::log_time_interval(ref, "processed: " + uri.to_string(), orv::wall_clock(), t2);

  std::string page;
  if (auto* text = std::get_if<std::string>(&processed)) {
    page = std::move(*text);
  } else {
    const ScriptError& error = std::get<ScriptError>(processed);
    std::string report = error.message + "\n" + error.detail;
    orv::print_line(std::string(kProcessPageFailure) + report);
    // Falls back on the fetched text, so a failing script still leaves the player the game's page,
    // with the error shown on it.
    page = turnlog::add_error_notice("process-page.lua error: " + report, fetched.text);
  }

  platform::log_debug_msg(ref, "process-savestate: " + tail(uri, params));
  // Also reached after a script error: the save does not depend on how the script ended.
  state::save_state_files(ref);
  platform::log_debug_msg(ref, "processed: " + tail(uri, params));
  // fetched.uri is moved only here, after its last use above.
  return orv::PageOutcome::success(std::move(page), std::move(fetched.uri));
}

}  // namespace velmora::server
