/*
 * Takes a page request through the scripts or around them and passes the result to the final step.
 * unhandled_page picks the way: without readable state it leaves to answer_without_state,
 * otherwise it fetches plainly or calls run_intercept, whose page goes on to run_automate. A
 * script failure arrives as a ScriptError value and becomes a notice in the page, so handlereq
 * still has something to show.
 */
#include "server/default_road.h"

#include <string>

#include "orv/console.h"
#include "platform/logging.h"
#include "state/state_store.h"
#include "turnlog/timing.h"

namespace velmora::server {

namespace {

std::string tail(const RoadRequest& request) {
  return request.uri.to_string() + " [" + platform::show_masked_pairs(request.allparams) + "]";
}

std::string error_report(std::string_view prefix, const ScriptError& error) {
  return std::string(prefix) + error.message + "\n" + error.detail;
}

// The script may replace the text but not the address. On a ScriptError the intercepted text is
// kept, with the report added to it and printed on the console.
PageTriple run_automate(const RoadRequest& request, InterceptedPage page) {
  platform::log_debug_msg(request.ref, "run-automate: " + tail(request));
  ScriptOutcome<std::string> automated =
      request.services.run_automate_script(request.ref, request.uri, page.uri, page.text, request.allparams);
  platform::log_debug_msg(request.ref, "ran-automate: " + tail(request));
  if (auto* text = std::get_if<std::string>(&automated)) return {std::move(*text), std::move(page.uri), {}};
  std::string report = error_report("automate.lua error: ", std::get<ScriptError>(automated));
  orv::print_line(report);
  return {turnlog::add_error_notice(report, page.text), std::move(page.uri), {}};
}

PageTriple after_intercept(const RoadRequest& request, ScriptOutcome<InterceptedPage> intercepted) {
  if (auto* page = std::get_if<InterceptedPage>(&intercepted)) return run_automate(request, std::move(*page));
  std::string report = error_report("intercept.lua error: ", std::get<ScriptError>(intercepted));
  orv::print_line(report);
  // With no page to rewrite, the automate step is skipped and the notice goes on a placeholder
  // under /error.
  return {turnlog::add_error_notice(report, kNoPageLoaded), orv::make_uri("/error"), {}};
}

}  // namespace

PageTriple run_intercept(const RoadRequest& request) {
  platform::log_debug_msg(request.ref, "run-intercept: " + tail(request));
  // The method follows from whether parameters are present; query pairs alone appear in allparams
  // but leave it GET.
  ScriptOutcome<InterceptedPage> intercepted = request.services.run_intercept_script(
      request.ref, request.uri, request.allparams, request.params ? "POST" : "GET");
  platform::log_debug_msg(request.ref, "ran-intercept: " + tail(request));
  return after_intercept(request, std::move(intercepted));
}

orv::Response unhandled_page(const RoadRequest& request) {
  platform::log_debug_msg(request.ref, "page not specifically handled: " + request.uri.to_string());
  if (!request.canread) {
    orv::print_line(kNoLogHandle);
    return answer_without_state(request.services, request.ref, request.uri, request.params);
  }
  // Only the exact value "no" skips both scripts; an unset value compares unequal to it, so they
  // run.
  std::optional<std::string> scripts = state::get_state_value(request.ref.state, "character", "run automation scripts");
  PageTriple page = scripts == "no" ? fetch_page_plain(request.ref, request.uri, request.params) : run_intercept(request);
  platform::log_debug_msg(request.ref, "handling: " + page.uri.to_string() + "  <- " + tail(request));
  return handlereq(request.services, request.ref, request.uri, page.uri, page.headers, request.params, page.text);
}

}  // namespace velmora::server
