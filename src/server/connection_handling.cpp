#include "server/connection_handling.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>

#include "orv/chars.h"
#include "orv/connection.h"
#include "orv/console.h"
#include "orv/deferred_work.h"
#include "orv/environment.h"
#include "orv/form_encoding.h"
#include "orv/http_lowlevel.h"
#include "orv/masking.h"
#include "orv/session_id.h"
#include "orv/stream.h"
#include "orv/thread_guard.h"
#include "orv/types.h"
#include "orv/value_text.h"
#include "orv/version.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "server/chat_road.h"

namespace velmora::server {

namespace {

constexpr std::string_view kIoFailure = "proxyError IO: ";
constexpr std::string_view kOtherFailure = "proxyError Some: ";
constexpr std::string_view kRefusedHostLine = "Refused a request for another host: ";
constexpr std::string_view kRefusedHostBody = "velmora answers only requests for 127.0.0.1, localhost or [::1]; refused host: ";
// Enough to name any real host; the rest of a longer one is cut.
constexpr std::size_t kShownHostLength = 256;
constexpr std::string_view kBadRequestBody = "velmora cannot read this request: a header name holds a blank before its colon\n";

// A run of leading slashes counts as one: "//main.php" would otherwise name a
// host.
orv::Uri request_uri(const orv::Uri& parsed) {
  std::string target = parsed.to_string();
  if (target.rfind("//", 0) != 0) return parsed;
  while (target.rfind("//", 0) == 0) target.erase(0, 1);
  return orv::Uri::parse_reference(target).value_or(parsed);
}

bool is_login_post(const RequestFacts& facts) { return facts.uri.path() == "/login.php" && facts.params; }

// "Quendry" and a number from 1 to 10 without leading zeros, in any case.
bool is_dev_character(const std::string& name) {
  std::string lower = orv::ascii_lower(name);
  if (lower.rfind("quendry", 0) != 0) return false;
  std::string number = lower.substr(7);
  for (int n = 1; n <= 10; ++n)
    if (number == std::to_string(n)) return true;
  return false;
}

RequestSession request_session(const ConnectionContext& context, const RequestFacts& facts) {
  std::optional<std::string> name = character_name(facts, *context.db);
  std::string server = choose_server(context.settings, facts, name, *context.db);
  orv::ServerSessionType entry = context.sessions->find_or_create({facts.sessionId, server});

  RequestSession session;
  session.connection.cookie = facts.cookie;
  session.connection.userAgent = facts.userAgent;
  session.connection.serverUri = orv::Uri::parse_absolute(server).value_or(orv::Uri{});
  session.connection.serverConnection = facts.chat ? entry.chatConnection : entry.pageConnection;
  session.connection.characterName = std::move(name);
  session.connection.registerSession = [db = context.db](const std::string& id, const orv::Uri& uri,
                                                        const std::string& character) {
    db->registerSession(id, uri, character);
  };
  session.sessionData = entry.sessionDataOf;
  session.logChan = context.logChan;
  session.background = context.background;
  return session;
}

// What the request carries that must never reach a console or log line: the
// session cookie's value and the values of secret fields, so that they are
// masked by value even where no field name shows (a page, an encoded query).
// They mask this request's lines only: a request names no word for others.
std::shared_ptr<const orv::SecretSet> request_secrets(const orv::Request& request, const RequestFacts& facts) {
  std::vector<std::string> values;
  if (facts.cookie) {
    std::string_view rest = *facts.cookie;
    while (!rest.empty()) {
      std::string_view piece = rest.substr(0, rest.find(';'));
      rest.remove_prefix(std::min(rest.size(), piece.size() + 1));
      while (piece.starts_with(' ')) piece.remove_prefix(1);
      if (orv::ascii_lower(piece.substr(0, 10)) == "phpsessid=") values.emplace_back(piece.substr(10));
    }
  }
  for (const orv::OptParams& fields : {orv::get_uri_params(facts.uri), facts.params}) {
    if (!fields) continue;
    for (const auto& [name, value] : *fields)
      if (orv::is_secret_name(name)) values.push_back(value);
  }
  if (std::optional<std::string> type = orv::find_header(request.headers, "Content-Type"))
    for (std::string& value : orv::multipart_secret_values(*type, request.body)) values.push_back(std::move(value));
  return std::make_shared<const orv::SecretSet>(values);
}

bool is_loopback_host(std::string_view host, int port) {
  std::string lower = orv::ascii_lower(host);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (lower == name || lower == std::string(name) + ":" + std::to_string(port)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> foreign_host(const orv::Request& request, int port) {
  for (const orv::Header& header : request.headers)
    if (header.name == "Host" && !is_loopback_host(header.value, port)) return header.value;
  return std::nullopt;
}

orv::Response refuse_host(std::string_view host) {
  std::string shown;
  for (char c : host.substr(0, kShownHostLength)) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) shown += c;
  }
  orv::Response response;
  response.code = {4, 0, 3};
  response.reason = "Forbidden";
  response.headers = {{"Content-Type", "text/plain; charset=UTF-8"}, {"X-Content-Type-Options", "nosniff"}};
  response.body = std::string(kRefusedHostBody) + shown + "\n";
  return response;
}

orv::Response refuse_bad_request() {
  orv::Response response;
  response.code = {4, 0, 0};
  response.reason = "Bad Request";
  response.headers = {{"Content-Type", "text/plain; charset=UTF-8"}, {"X-Content-Type-Options", "nosniff"}};
  response.body = std::string(kBadRequestBody);
  return response;
}

RequestFacts request_facts(const orv::Request& request) {
  RequestFacts facts;
  facts.cookie = orv::find_header(request.headers, "Cookie");
  facts.uri = request_uri(request.uri);
  if (!request.body.empty()) facts.params = orv::form_decode_pairs(request.body);
  facts.sessionId = orv::getSessionId(facts.cookie);
  facts.userAgent = std::string(orv::user_agent_string) + " (" + platform::platform_name + ")";
  if (auto browser = orv::find_header(request.headers, "User-Agent")) facts.userAgent += " " + *browser;
  facts.chat = is_chat_path(facts.uri.path());
  return facts;
}

std::optional<std::string> character_name(const RequestFacts& facts, SessionDb& db) {
  if (!facts.sessionId) return std::nullopt;
  if (is_login_post(facts)) {
    if (const std::string* posted = orv::first_value(*facts.params, "loginname")) return *posted;
  }
  return db.character_name(*facts.sessionId);
}

std::string choose_server(const ServerSettings& settings, const RequestFacts& facts,
                          const std::optional<std::string>& characterName, SessionDb& db) {
  if (std::optional<std::string> forced = orv::lookup_env("VELMORA_SERVER")) return *forced;
  // A login form never follows the server stored for its old session.
  if (!is_login_post(facts) && facts.sessionId) {
    if (std::optional<std::string> stored = db.server_url(*facts.sessionId)) return *stored;
  }
  if (characterName && is_dev_character(*characterName)) return settings.devServer;
  return settings.mainServer;
}

void handle_connection(const ConnectionContext& context, orv::UniqueFd socket) {
  orv::set_socket_timeout(socket.get(), SO_RCVTIMEO, context.settings.browserIdleMs);
  // A browser that stops reading cannot hold this thread for ever either.
  orv::set_socket_timeout(socket.get(), SO_SNDTIMEO, context.settings.browserIdleMs);
  orv::Stream stream(socket.release());

  DeadlineWatch::Armed deadline =
      context.deadlines->arm(stream.fd(), std::chrono::milliseconds(context.settings.browserRequestMs));
  orv::HttpResult<orv::Request> received = orv::receiveHTTP(stream);
  // A cut socket ends its read as if the browser had finished; what came is not
  // the whole request.
  if (deadline.disarm()) received = orv::ConnError::misc("receiveHTTP request not complete in time");
  if (auto* failure = std::get_if<orv::ConnError>(&received)) {
    orv::print_line("recverror " + failure->show());
    if (failure->badRequest) orv::write_response(stream, refuse_bad_request());
    orv::close_stream(stream);
    return;
  }

  const orv::Request& request = std::get<orv::Request>(received);
  if (std::optional<std::string> host = foreign_host(request, listening_port(context.settings))) {
    // The console names the host no longer than the answer does.
    orv::print_line(std::string(kRefusedHostLine) +
                    orv::vt::show_string(std::string_view(*host).substr(0, kShownHostLength)));
    orv::write_response(stream, refuse_host(*host));
    orv::close_stream(stream);
    return;
  }

  RequestFacts facts = request_facts(request);
  orv::hold_request_secrets(request_secrets(request, facts));
  RequestSession session = request_session(context, facts);
  JobTurns& worker = facts.chat ? *context.msw : *context.mseq;
  // A failure closes the browser's connection on its way out, before the work
  // the request left is done (connection_thread).
  orv::Response response = worker.run(facts.uri, facts.params, session);
  orv::write_response(stream, response);  // a browser that has gone is no failure here
  stream.end_writing();                   // the end of the answer, as the browser sees it
  // What the answer did not wait for; the browser's side may still be open.
  orv::drain_deferred_work();
  orv::close_stream(stream);
}

namespace {

// Prints the failure being handled as the connection's last line.
void report_failure() {
  try {
    throw;
  } catch (const orv::StreamError& e) {
    orv::print_line(std::string(kIoFailure) + e.what());
  } catch (const std::exception& e) {
    orv::print_line(std::string(kOtherFailure) + orv::show_exception(e));
  } catch (...) {
    orv::print_line(std::string(kOtherFailure) + "unknown error");
  }
}

// Connections being served now, by every server of the process.
std::atomic<int> g_serving{0};

struct Serving {
  Serving() { ++g_serving; }
  ~Serving() { --g_serving; }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
};

// A connection thread that ends while no connection is served gives the heap's
// free pages back: what a burst of pages or a run over its memory cap left is
// freed by then, the thread's script states and deferred work included (made
// after this object, they are destroyed before it). A thread ends once it has
// waited its idle time in vain, or at once beyond the threads that wait; one
// that goes on serving keeps what the next pages fault in again.
struct GiveBackAtThreadEnd {
  ~GiveBackAtThreadEnd() {
    if (g_serving.load() == 0) platform::give_back_free_memory();
  }
};

}  // namespace

void connection_thread(const std::shared_ptr<const ConnectionContext>& context, orv::UniqueFd socket) {
  thread_local GiveBackAtThreadEnd give_back;
  static_cast<void>(give_back);  // odr-used: its destructor runs as the thread ends
  Serving serving;
  // The request's own secrets, once it is read, mask its lines up to the report
  // of its failure, and no line of a later connection.
  orv::RequestSecretsScope request_scope;
  try {
    handle_connection(*context, std::move(socket));
  } catch (...) {
    // The browser's connection has closed with handle_connection's frame; what
    // the request left is done before its failure is reported.
    orv::run_guarded(kOtherFailure, orv::drain_deferred_work);
    report_failure();
  }
}

}  // namespace velmora::server
