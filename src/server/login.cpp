/*
 * Posts the browser's login form to the game and turns the reply into a session the proxy knows. A
 * form that fails the password check is refused before anything is sent. A reply with a cookie
 * leads to registering the session, loading and saving its state, running the login automation and
 * queueing log compression, and then to the game's redirect. A reply without one is passed on
 * through the final page step, and a failure after the cookie arrived is printed and still ends in
 * the redirect.
 */
#include "server/login.h"

#include <exception>

#include "orv/console.h"
#include "orv/info.h"
#include "orv/masking.h"
#include "orv/network.h"
#include "orv/numbers.h"
#include "orv/session_id.h"
#include "orv/value_text.h"
#include "platform/logging.h"
#include "server/background.h"
#include "server/final_page.h"
#include "server/response_builders.h"
#include "state/state_files.h"
#include "state/state_loading.h"
#include "state/state_store.h"

namespace velmora::server {

namespace {

// The first Set-Cookie of the reply, up to its first semicolon.
std::optional<std::string> new_cookie(const orv::HeaderPairs& headers) {
  // "sid=abc; path=/" gives "sid=abc". Without a semicolon find returns npos and substr keeps the
  // whole value. The header name must match in exactly this case.
  for (const auto& [name, value] : headers)
    if (name == "Set-Cookie") return value.substr(0, value.find(';'));
  return std::nullopt;
}

// A missing key raises instead of giving an empty value; handle_login catches that and still
// answers with the redirect.
std::string required_session_value(const orv::RefType& ref, const std::string& key) {
  std::optional<std::string> value = state::get_state_value(ref.state, "session", key);
  if (!value) throw orv::UserError("login: the session state holds no " + orv::vt::show_string(key));
  return *value;
}

// The job may run after the request has been answered, so it captures its own copies of the
// function, the record and the name, and no reference to services. Ascension text that does not
// read as a number queues nothing.
void start_log_compression(const Services& services, Background& compression, const orv::RefType& login,
                           const std::string& character, const std::string& ascension) {
  std::optional<std::int64_t> number = orv::read_maybe_int(ascension);
  if (!number) return;
  compression.submit("log compression failed: ", [compress = services.compress_detailed_log, login, character,
                                                  n = *number] { compress(login, character, n); });
}

void run_login_automation(const Services& services, const orv::RefType& login, const orv::Uri& uri,
                          const orv::LoginReply& reply, const orv::Params& allparams) {
  // Only a stored "no" turns the automation off; an absent setting compares unequal and lets it
  // run.
  if (state::get_state_value(login.state, "character", "run automation scripts") == "no") return;
  ScriptOutcome<std::string> result =
      services.run_automate_script(login, uri, reply.uri, "velmora login redirect", allparams);
  if (auto* error = std::get_if<ScriptError>(&result))
    orv::print_line("automate.lua login error: " + error->message + "\n" + error->detail);
  // Reached after a script error too, so the state is saved either way.
  state::save_state_files(login);
}

orv::Response login_with_cookie(const Services& services, Background& compression, const orv::RefType& ref,
                                const orv::Uri& uri, const orv::Params& allparams, const orv::LoginReply& reply,
                                const std::string& cookie) {
  // The new cookie goes into a copy, since the caller's record is const and keeps the old one. The
  // calls below that take login therefore act for the new session.
  orv::RefType login = ref;
  login.connection.cookie = cookie;
  orv::print_line("login.php getting state");
  orv::ChrpInf pane = orv::get_charpane_info(login);
  std::optional<std::string> sessionId = orv::getSessionId(login.connection.cookie);
  const orv::Uri& server = login.connection.serverUri;
  orv::print_line("Registering new login: (" + orv::vt::show_opt_string(sessionId) + "," + server.to_string() + "," +
                  orv::vt::show_string(pane.charName()) + ")");
  if (!sessionId) throw orv::UserError("login: the new cookie holds no session id");
  login.connection.registerSession(*sessionId, server, pane.charName());
  state::reset_session_state_file(login);
  // The state must be set before the two required values are read from it, and before the
  // automation looks up its setting there.
  login.state->set(state::ensure_state_loaded(login));
  state::save_state_files(login);

  std::string character = required_session_value(login, "character");
  std::string ascension = required_session_value(login, "ascension number");
  orv::print_line("Logging in as " + orv::escape_controls(character) + " (ascension " +
                  orv::escape_controls(ascension) + ")");
  run_login_automation(services, login, uri, reply, allparams);
  // Compression is only queued, so the redirect does not wait for it, whereas the automation above
  // runs to its end first.
  start_log_compression(services, compression, login, character, ascension);
  orv::print_line("login.php redirect");
  return make_redirect_response(reply.text, uri, reply.headers);
}

// Only the path and the query count, as on the page road: an absolute target
// ("http://other:port/login.php") names no other host to post the form to.
orv::Uri login_target(const orv::Uri& uri) {
  // A target that begins with two slashes would read as a host name, so leading slashes are cut
  // down to one: "//other/login.php" becomes "/other/login.php".
  std::string target = uri.path() + uri.query();
  while (target.starts_with("//")) target.erase(0, 1);
  return orv::make_uri(target);
}

// The browser is logged in at the game whatever failed here, so it still follows
// the game's redirect.
orv::Response login_error_handler(const std::exception& e, const orv::Uri& uri, const orv::LoginReply& reply) {
  orv::print_line(kLoginStateFailure);
  orv::print_line("Login error: " + orv::show_exception(e));
  return make_redirect_response(reply.text, uri, reply.headers);
}

}  // namespace

// True only when the form posts a password field and each password among all parameters is empty.
// allparams holds the query pairs as well, so an empty posted field with "?password=x" in the URI
// gives false. True also implies that params holds a value, which handle_login relies on when it
// dereferences it.
bool is_hashed_login(const orv::OptParams& params, const orv::Params& allparams) {
  const std::string* password = nullptr;
  for (const auto& [name, value] : params.value_or(orv::Params{}))
    if (name == "password") {
      password = &value;
      break;
    }
  if (password == nullptr) return false;
  for (const auto& [name, value] : allparams)
    if (name == "password" && !value.empty()) return false;
  return true;
}

orv::Response reject_plaintext_login() {
  return make_response(std::string(kNonSecureLogin), orv::make_uri("/login-denied"), {});
}

orv::Response handle_login(const Services& services, Background& compression, const orv::RefType& ref,
                           const orv::Uri& uri,
                           const orv::OptParams& params, const orv::Params& allparams) {
  if (!is_hashed_login(params, allparams)) return reject_plaintext_login();
  orv::print_line("Logging in...");
  orv::LoginReply reply = orv::post_login(login_target(uri), *params, ref.connection.userAgent, ref.connection.serverUri,
                                          orv::fetch_context(ref.connection).timeouts);
  orv::print_line("Login fetch " + orv::vt::show_string(uri.path()) + ", gave " + orv::vt::show_string(reply.uri.path()));
  platform::log_debug_msg(ref, "velmora:login.php (handling request, logging in)");

  // The secret is what follows the first equals sign: "sid=abc" gives "abc". Without an equals
  // sign npos + 1 wraps to 0, and the whole text is taken.
  std::optional<std::string> cookie = new_cookie(reply.headers);
  // The cookie the game issued is the session's secret from here on.
  if (cookie && ref.sessionData.secrets) ref.sessionData.secrets->set_cookie(cookie->substr(cookie->find('=') + 1));
  orv::print_line("new_cookie: " +
                  (cookie ? "Just " + orv::vt::show_string(orv::masked_cookie(*cookie)) : std::string("Nothing")));
  // With no new cookie there is no session to register, so the reply is treated as a game page
  // under the record the request came with.
  if (!cookie) {
    orv::print_line("wtf, no cookie!");
    orv::print_line("headers: " + orv::vt::show_pairs(reply.headers));
    orv::print_line("effuri: " + reply.uri.to_string());
    orv::print_line("pt: " + orv::escape_controls(reply.text));
    return handlereq(services, ref, uri, reply.uri, reply.headers, params, reply.text);
  }
  // Only the steps after the game's reply are caught here. If post_login itself raises, there is
  // no reply to redirect with, and the exception goes on to the caller.
  try {
    return login_with_cookie(services, compression, ref, uri, allparams, reply, *cookie);
  } catch (const std::exception& e) {
    return login_error_handler(e, uri, reply);
  }
}

}  // namespace velmora::server
