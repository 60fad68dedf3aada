#include "server/own_pages.h"

#include <chrono>
#include <exception>

#include "orv/console.h"
#include "orv/patterns.h"
#include "orv/value_text.h"
#include "platform/log_writer.h"
#include "server/final_page.h"
#include "server/response_builders.h"
#include "server/settings_store.h"
#include "state/state_files.h"

namespace velmora::server {

std::string show_error_pair(const ScriptError& error) {
  return "(" + orv::vt::show_string(error.message) + "," + orv::vt::show_string(error.detail) + ")";
}

orv::Response handle_afterlife(const Services& services, const orv::RefType& ref, const orv::Uri& uri,
                               const orv::OptParams& params) {
  PageTriple page = fetch_page_plain(ref, uri, params);
  orv::Response answer = handlereq(services, ref, uri, page.uri, page.headers, params, page.text);
  // After every save above, so that the next request retrieves the session anew.
  // The page is answered even when there is no session to reset.
  try {
    state::reset_session_state_file(ref);
  } catch (const std::exception& e) {
    orv::print_line(std::string(kResetFailure) + orv::show_exception(e));
  }
  return answer;
}

orv::Response handle_automate_page(const Services& services, const orv::RefType& ref, const orv::Uri& uri,
                                   const orv::Params& allparams) {
  // Checked first, so that a request failing the check runs no script.
  if (!check_pwd_field(ref, allparams)) return make_response(std::string(kInvalidPwd), uri, {});
  // No game page lies behind this request, so the script gets a fixed text and the request URI
  // twice. The text it returns is dropped.
  ScriptOutcome<std::string> result = services.run_automate_script(ref, uri, uri, "Empty page.", allparams);
  if (std::holds_alternative<std::string>(result)) return make_response("OK.", uri, {});
  std::string pair = show_error_pair(std::get<ScriptError>(result));
  orv::print_line("automate.lua error: " + pair);
  return make_response("Error: " + pair, uri, {});
}

orv::Response handle_custom_logs(const Services& services, const orv::RefType& ref, const orv::Uri& uri) {
  // The records of the pages answered before this one may still be queued or
  // rendering: the page shows them only once they are on disk.
  if (!platform::run_log_actions_queued_before(ref.logChan, std::chrono::steady_clock::now() + kLogPageWait))
    orv::print_line(std::string(kLogPageLate));
  std::vector<orv::Match> matches = orv::getMatches("which=([^.]+)", uri.query());
  std::optional<std::string> which;
  if (matches.size() == 1) which = matches[0].at(0);
  return make_response(services.render_custom_logs(which), uri, {});
}

}  // namespace velmora::server
