// Fetching pages from the game server with redirects and the session cookie
// followed, one-off exchanges over a connection of their own, and the login post.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "orv/client_timeouts.h"
#include "orv/http.h"
#include "orv/http_client.h"
#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"

namespace velmora::orv {

// The most redirects one fetch follows; the next one fails the fetch.
constexpr int kMaxRedirects = 20;

// What a fetch needs of the session: the first four fields of ConnectionType, and
// the timeouts of the fetches made over connections of their own.
struct FetchContext {
  FetchContext() = default;
  FetchContext(std::optional<std::string> cookie_, std::string userAgent_, Uri serverUri_,
               ServerConnection serverConnection_, ClientTimeouts timeouts_ = {})
      : cookie(std::move(cookie_)),
        userAgent(std::move(userAgent_)),
        serverUri(std::move(serverUri_)),
        serverConnection(std::move(serverConnection_)),
        timeouts(timeouts_) {}

  std::optional<std::string> cookie;
  std::string userAgent;
  Uri serverUri;
  ServerConnection serverConnection;  // may be empty for fetch_page_single
  ClientTimeouts timeouts;
};
// The timeouts are those of the session's server connection, when it has one.
FetchContext fetch_context(const ConnectionType& connection);

// Over the session's server connection. Relative URIs and Locations are resolved
// against the server's base URI; a redirect is followed with a GET, carrying the
// first Set-Cookie of the answer (up to its ";") as the cookie.
FetchResult fetch_page_pipe(const Uri& uri, const OptParams& params, const FetchContext& context);
inline FetchResult server_fetch(const Uri& uri, const OptParams& params, const FetchContext& context) {
  return fetch_page_pipe(uri, params, context);
}

// The same over a new connection per request; with noFollow the first answer is
// the result. The cookie goes only to the game server's own host and port.
FetchResult fetch_page_single(const Uri& uri, const OptParams& params, const FetchContext& context, bool noFollow);

struct SimpleResult {
  Uri uri;
  std::string body;
  HeaderPairs headers;
  std::array<int, 3> code{};
};

// One exchange over a connection of its own ("Connection: close"), over within
// the timeouts' total when they set one. A failure prints "simpleHTTP: " with the
// URI and raises "simpleHTTP [...]"; so does a body cut short when short_body says
// it fails.
SimpleResult simple_fetch(const std::pair<Uri, Request>& request, const ClientTimeouts& timeouts = {},
                          ShortBody short_body = ShortBody::Served);

// A plain GET of an absolute URI outside any session (a download): the body,
// whatever the status; a body cut short fails.
std::string http_get_uri(const Uri& uri, const ClientTimeouts& timeouts = {});

// A Location as a URI reference; a text that is not one is tried once more with
// every blank turned into "+".
std::optional<Uri> parse_location(const std::string& text);

// The login reply: page text, the URI it belongs to, and the reply's "Set-Cookie"
// and "Location" pairs in their order.
struct LoginReply {
  std::string text;
  Uri uri;
  HeaderPairs headers;
};

// Posts the login form as given, without a cookie and without following the
// redirect, on a connection of its own.
LoginReply post_login(const Uri& uri, const Params& params, const std::string& userAgent,
                      const Uri& serverUri, const ClientTimeouts& timeouts = {});

}  // namespace velmora::orv
