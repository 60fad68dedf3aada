#include "orv/network.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "orv/chars.h"
#include "orv/connection.h"
#include "orv/http_client.h"
#include "orv/masking.h"
#include "orv/version.h"
#include "orv/console.h"
#include "orv/value_text.h"

namespace velmora::orv {

namespace {

bool is_redirect(const std::array<int, 3>& code) { return code[0] == 3; }

// The pointer reaches into pairs, so it must not be used after pairs is changed, moved from or
// destroyed.
const std::string* first_pair(const HeaderPairs& pairs, std::string_view name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return &v;
  return nullptr;
}

HeaderPairs pairs_named(const HeaderPairs& pairs, std::initializer_list<std::string_view> names) {
  HeaderPairs kept;
  for (const auto& p : pairs)
    if (std::find(names.begin(), names.end(), p.first) != names.end()) kept.push_back(p);
  return kept;
}

// The first Set-Cookie up to its ";" replaces the cookie whole.
std::optional<std::string> capture_cookie(const HeaderPairs& pairs, std::optional<std::string> cookie,
                                          std::string_view prefix) {
  // Without a ";" find gives npos and substr keeps the whole header; "a=1; path=/" gives "a=1".
  const std::string* set = first_pair(pairs, "Set-Cookie");
  if (set == nullptr) return cookie;
  std::string fresh = set->substr(0, set->find(';'));
  print_line(std::string(prefix) + masked_cookie(fresh));
  return fresh;
}

bool same_host_and_port(const Uri& a, const Uri& b) {
  auto port = [](const Uri& u) { return u.port().empty() ? std::string("80") : u.port(); };
  return ascii_lower(a.host()) == ascii_lower(b.host()) && port(a) == port(b);
}

// Exactly kMaxRedirects hops pass; the next one throws, which also ends a redirect loop.
void count_redirect(int& redirects, const Uri& from) {
  if (++redirects > kMaxRedirects)
    throw UserError("too many redirects (more than " + std::to_string(kMaxRedirects) + ") after " + from.to_string());
}

[[noreturn]] void no_location(const Uri& from) {
  throw UserError("redirect without a Location header from " + from.to_string());
}

[[noreturn]] void bad_location(const std::string& location) {
  throw UserError("redirect to an unreadable Location " + vt::show_string(location));
}

// Puts an earlier hop's headers before the later ones, in order of arrival; body and URI stay
// those of the final page.
FetchResult prepend(HeaderPairs kept, FetchResult result) {
  kept.insert(kept.end(), result.headers.begin(), result.headers.end());
  result.headers = std::move(kept);
  return result;
}

FetchResult single(const Uri& uri, const OptParams& params, FetchContext context, bool noFollow, int& redirects) {
  Uri absolute = uri.resolve_against(context.serverUri);
  // The session cookie is the game server's; another site never sees it.
  std::optional<std::string> cookie =
      same_host_and_port(absolute, context.serverUri) ? context.cookie : std::nullopt;
  SimpleResult answer = simple_fetch(make_request(context.userAgent, cookie, absolute, params), context.timeouts);
  // Captured before the redirect is looked at, so that the next hop can already send the cookie
  // this reply set.
  context.cookie = capture_cookie(answer.headers, std::move(context.cookie), "set-cookie_single: ");
  // With noFollow a redirect reply is returned like any page, its Location still among the
  // headers.
  if (noFollow || !is_redirect(answer.code)) return {std::move(answer.body), absolute, std::move(answer.headers)};

  const std::string* location = first_pair(answer.headers, "Location");
  if (location == nullptr) no_location(absolute);
  HeaderPairs kept = pairs_named(answer.headers, {"Set-Cookie"});
  std::optional<Uri> target = Uri::parse_absolute(*location);
  if (!target) target = parse_location(*location);
  if (!target) bad_location(*location);
  count_redirect(redirects, absolute);
  // The next hop carries no params, whatever the first request sent. A relative target is resolved
  // at the top of that call.
  return prepend(std::move(kept), single(*target, std::nullopt, std::move(context), false, redirects));
}

FetchResult pipe(const Uri& uri, const OptParams& params, FetchContext context, int& redirects) {
  Uri absolute = uri.resolve_against(context.serverUri);
  ServerReply reply =
      send_over_connection(context.serverConnection, make_request(context.userAgent, context.cookie, absolute, params));
  context.cookie = capture_cookie(reply.headers, std::move(context.cookie), "set-cookie_pipe: ");
  if (!is_redirect(reply.code)) return {std::move(reply.body), absolute, std::move(reply.headers)};

  const std::string* location = first_pair(reply.headers, "Location");
  if (location == nullptr) no_location(absolute);
  HeaderPairs kept = pairs_named(reply.headers, {"Set-Cookie", "Location"});
  // Tried before parse_location, so an absolute Location leaves the server connection even when it
  // names the same host.
  if (std::optional<Uri> remote = Uri::parse_absolute(*location)) {
    print_line("==> remote redirected " + absolute.to_string() + " -> " + remote->to_string());
    count_redirect(redirects, absolute);
    // The other route never uses the connection; it needs only the cookie, user agent, server URI
    // and timeouts, which stay in the context.
    context.serverConnection = nullptr;
    return single(*remote, std::nullopt, std::move(context), false, redirects);
  }
  std::optional<Uri> reference = parse_location(*location);
  if (!reference) bad_location(*location);
  count_redirect(redirects, absolute);
  return prepend(std::move(kept), pipe(*reference, std::nullopt, std::move(context), redirects));
}

}  // namespace

FetchContext fetch_context(const ConnectionType& connection) {
  // The timeouts are copied out here, so they outlive a later reset of the connection pointer;
  // without a connection the defaults apply.
  ClientTimeouts timeouts = connection.serverConnection ? connection.serverConnection->timeouts() : ClientTimeouts{};
  return {connection.cookie, connection.userAgent, connection.serverUri, connection.serverConnection, timeouts};
}

FetchResult fetch_page_pipe(const Uri& uri, const OptParams& params, const FetchContext& context) {
  int redirects = 0;
  return pipe(uri, params, context, redirects);
}

FetchResult fetch_page_single(const Uri& uri, const OptParams& params, const FetchContext& context, bool noFollow) {
  int redirects = 0;
  return single(uri, params, context, noFollow, redirects);
}

SimpleResult simple_fetch(const std::pair<Uri, Request>& made, const ClientTimeouts& timeouts, ShortBody short_body) {
  const Uri& uri = made.first;
  Request request = made.second;
  auto host = std::find_if(request.headers.begin(), request.headers.end(), [](const Header& h) { return h.name == "Host"; });
  request.headers.insert(host == request.headers.end() ? request.headers.begin() : host + 1, Header{"Connection", "close"});

  HttpResult<Response> response = ConnError::closed();
  try {
    auto started = std::chrono::steady_clock::now();
    ClientTimeouts limits = timeouts;
    if (limits.total_ms > 0) limits.connect_ms = std::min(limits.connect_ms, limits.total_ms);
    std::unique_ptr<Stream> stream = openTCPConnection(uri.to_string(), limits);
    if (limits.total_ms > 0) stream->set_deadline(started + std::chrono::milliseconds(limits.total_ms));
    stream->write(wire_form(request));
    response = switchResponse(*stream, true, read_response_head(*stream), request, false, short_body);
    stream->close();
  } catch (const std::exception& e) {
    response = ConnError::misc(show_exception(e));
  }
  if (auto* failed = std::get_if<ConnError>(&response)) {
    // One console line: the URI names what failed; the head would span several.
    print_line("simpleHTTP: " + failed->show_left() + " while downloading " + uri.to_string());
    throw UserError("simpleHTTP [" + failed->show_left() + "]");
  }
  Response& r = std::get<Response>(response);
  return {uri, std::move(r.body), to_pairs(r.headers), r.code};
}

std::string http_get_uri(const Uri& uri, const ClientTimeouts& timeouts) {
  return simple_fetch(make_request(user_agent_string, std::nullopt, uri, std::nullopt), timeouts, ShortBody::Fails).body;
}

// When the text does not parse as it stands, a second try turns each space into "+", so "a b" is
// read as "a+b". Empty when both fail, which the callers above turn into a UserError.
std::optional<Uri> parse_location(const std::string& text) {
  if (std::optional<Uri> ref = Uri::parse_reference(text)) return ref;
  print_line("parseuriref fail: " + vt::show_string(text));
  std::string plussed = text;
  std::replace(plussed.begin(), plussed.end(), ' ', '+');
  return Uri::parse_reference(plussed);
}

LoginReply post_login(const Uri& uri, const Params& params, const std::string& userAgent,
                      const Uri& serverUri, const ClientTimeouts& timeouts) {
  print_line("posting login!");
  // Following is off because the login reply's own Set-Cookie and Location are what the caller
  // gets; no cookie is sent, and the null connection is never used on this route.
  FetchResult result =
      fetch_page_single(uri, params, FetchContext{std::nullopt, userAgent, serverUri, nullptr, timeouts}, true);
  return {std::move(result.text), std::move(result.uri), pairs_named(result.headers, {"Set-Cookie", "Location"})};
}

}  // namespace velmora::orv
