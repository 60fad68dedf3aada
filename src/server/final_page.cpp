/*
 * Turns a fetched page into the response for the browser. handlereq saves the state, runs the
 * printer script and builds the response from its text; answer_without_state fetches through
 * fetch_page_plain and joins handlereq unless the page is a fight or a choice. The requested
 * address and the one the page ended on travel side by side: the script gets both, the response is
 * built with the latter.
 */
#include "server/final_page.h"

#include <fmt/format.h>

#include "platform/logging.h"
#include "server/page_pipeline.h"
#include "server/response_builders.h"
#include "state/state_files.h"
#include "turnlog/timing.h"

namespace velmora::server {

orv::Response handlereq(const Services& services, const orv::RefType& ref, const orv::Uri& uri,
                        const orv::Uri& final_uri, const orv::HeaderPairs& headers, const orv::OptParams& params,
                        const std::string& text) {
  platform::log_debug_msg(ref, fmt::format("handlereq: got uri: {} | {} (from {}), size {}, params: {}",
                                           final_uri.path(), final_uri.query(), uri.to_string(), text.size(),
                                           platform::show_masked_opt_pairs(params)));
  // Decided once, before the script runs, and used for both saves.
  const bool readable = orv::state_available(ref);
  if (readable) {
    platform::log_debug_msg(ref, "handlereq: saving state");
    // Saved ahead of the script, so that changes made up to here do not depend on how printing
    // goes.
    state::save_state_files(ref);
  } else {
    platform::log_debug_msg(ref, "handlereq: no state yet");
  }

  double t0 = orv::wall_clock();
  ScriptOutcome<std::string> printed =
      services.run_printer_script(ref, uri, final_uri, text, page_params(uri, final_uri, params));
  turnlog::log_time_interval(ref, "printing: " + uri.to_string(), orv::wall_clock(), t0);

  // printer.lua may have changed the state.
  if (readable) state::save_state_files(ref);

  std::string page;
  if (auto* result = std::get_if<std::string>(&printed)) {
    page = std::move(*result);
  } else {
    const ScriptError& error = std::get<ScriptError>(printed);
    // A failed script costs only its own output: the text it was given is shown with the notice
    // added.
    page = turnlog::add_error_notice("printer.lua error: " + error.message + "\n" + error.detail, text);
  }
  return make_response(page, final_uri, headers);
}

PageTriple fetch_page_plain(const orv::RefType& ref, const orv::Uri& uri, const orv::OptParams& params) {
  orv::PageOutcome outcome = ref.processPage(ref, uri, params);
  // A failed fetch still yields a page, its message wrapped in pre, so callers need no error path
  // of their own.
  std::string text = outcome.ok ? std::move(outcome.text) : "<pre>" + outcome.text + "</pre>";
  platform::log_debug_msg(ref, "return page: " + uri.to_string() + " [" + platform::show_masked_opt_pairs(params) + "]");
  return {std::move(text), std::move(outcome.uri), {{"Content-Type", "text/html; charset=UTF-8"}}};
}

orv::Response answer_without_state(const Services& services, const orv::RefType& ref, const orv::Uri& uri,
                                   const orv::OptParams& params) {
  PageTriple page = fetch_page_plain(ref, uri, params);
  const std::string& path = page.uri.path();
  // Tested on the address after the fetch: a request for another path that ends on /fight.php gets
  // the notice too, and skips the printer script.
  if (path == "/fight.php" || path == "/choice.php")
    return make_response(turnlog::add_error_notice(kCantReadStateNotice, page.text), page.uri, {});
  return handlereq(services, ref, uri, page.uri, page.headers, params, page.text);
}

}  // namespace velmora::server
