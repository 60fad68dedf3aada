/*
 * Runs the fetch functions over real sockets against a fake game server in the same process, and
 * checks what goes out, what comes back and what is printed. Each test scripts replies by method
 * and path, fetches, then compares the recorded requests, the returned text, URI and headers, and
 * the captured console. The redirect tests tell apart hops that stay on the game server, hops that
 * leave it for another host, and a login post, which is not followed at all. Throughout, secrets
 * are masked on the console only, while requests and results keep the real values.
 */
#include "orv/network.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "orv/connection.h"
#include "orv/http_client.h"
#include "orv/types.h"
#include "orv/masking.h"
#include "support/console_capture.h"
#include "support/fake_game_server.h"

namespace velmora::orv {
namespace {

using testing::FakeGameServer;
using testing::FakeResponse;

// The order of the two members matters: connection_ is built from game_.base_uri(), and members
// are initialized in the order of their declaration, so game_ has to stay first.
class Redirects : public ::testing::Test {
 protected:
  Uri uri(const std::string& text) { return *Uri::parse_reference(text); }
  // Without an argument the context holds no cookie at all, which differs from holding an empty
  // one. The server URI given here is what relative locations are resolved against.
  FetchContext context(std::optional<std::string> cookie = std::nullopt) {
    return {std::move(cookie), "UA", *Uri::parse_absolute(game_.base_uri()), connection_};
  }
  // Runs f with the console captured; gives what it printed.
  template <class F>
  std::string console(F&& f) {
    // The capture lasts until the end of this scope, so f has to do all its printing before it
    // returns.
    testing::ConsoleCapture capture;
    f();
    return capture.text();
  }

  FakeGameServer game_;
  ServerConnection connection_ = make_server_connection(game_.base_uri());
};

// The location "fight.php" given by /dir/main.php leads to /fight.php, not to /dir/fight.php: the
// base is the server's URI, not the page that redirected.
TEST_F(Redirects, RelativeLocationResolvesAgainstTheServerAndCarriesTheNewCookie) {
  game_.on("GET", "/dir/main.php", FakeResponse::redirect("fight.php")
                                       .header("Set-Cookie", "PHPSESSID=abc; path=/")
                                       .header("Set-Cookie", "other=1"));
  game_.on("GET", "/fight.php", FakeResponse::ok("fight!"));
  FetchResult result;
  std::string out = console([&] { result = fetch_page_pipe(uri("/dir/main.php"), std::nullopt, context("PHPSESSID=old")); });

  // The comparison is exact, so it also shows that the second Set-Cookie, other=1, prints no line.
  EXPECT_EQ(out, "set-cookie_pipe: PHPSESSID=********\n");
  EXPECT_EQ(result.text, "fight!");
  EXPECT_EQ(result.uri.to_string(), game_.base_uri() + "/fight.php");
  // The pairs of the redirect come first, in the order they were sent, and those of the final page
  // follow: 6 is the length of "fight!".
  HeaderPairs expected{{"Location", "fight.php"}, {"Set-Cookie", "PHPSESSID=abc; path=/"},
                       {"Set-Cookie", "other=1"}, {"Content-Length", "6"}};
  EXPECT_EQ(result.headers, expected);
  auto sent = game_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Cookie"), "PHPSESSID=old");
  // The cookie sent on is the pair alone: "; path=/" is cut off, and PHPSESSID=abc has taken the
  // place of the old value within the same fetch.
  EXPECT_EQ(sent[1].raw, "GET /fight.php HTTP/1.1\r\nHost: " + game_.host_and_port() +
                             "\r\nCookie: PHPSESSID=abc\r\nUser-Agent: UA\r\n\r\n");
}

TEST_F(Redirects, APostIsFollowedWithAGetWithoutBody) {
  game_.on("POST", "/inv.php", FakeResponse::redirect("/done.php?ok=1", 303));
  game_.on("GET", "/done.php", FakeResponse::ok("done"));
  FetchResult result = fetch_page_pipe(uri("/inv.php"), Params{{"a", "1"}}, context());
  EXPECT_EQ(result.text, "done");
  auto sent = game_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].target, "/done.php?ok=1");
  EXPECT_EQ(sent[1].body, "");
  // The header has to be absent, not merely zero, as the followed request is a plain GET.
  EXPECT_FALSE(sent[1].header("Content-Length"));
}

// A blank is not allowed in a URI reference, so "/a b.php" fails to parse at first. The failure is
// printed with the text as received, then /a+b.php is fetched and the caller sees an ordinary
// result.
TEST_F(Redirects, ALocationWithABlankIsReadWithAPlus) {
  game_.on("GET", "/go.php", FakeResponse::redirect("/a b.php"));
  game_.on("GET", "/a+b.php", FakeResponse::ok("plus"));
  FetchResult result;
  std::string out = console([&] { result = fetch_page_pipe(uri("/go.php"), std::nullopt, context()); });
  EXPECT_EQ(out, "parseuriref fail: \"/a b.php\"\n");
  EXPECT_EQ(result.text, "plus");
}

// Leaving the game server must not carry the session along: neither the old cookie nor the one set
// by the redirect itself may reach the other host.
TEST_F(Redirects, AnAbsoluteLocationIsFetchedOnItsOwnWithoutTheSessionCookie) {
  FakeGameServer other;
  other.on("GET", "/elsewhere.php", FakeResponse::ok("far away").header("X-Other", "yes"));
  game_.on("GET", "/main.php", FakeResponse::redirect(other.base_uri() + "/elsewhere.php")
                                   .header("Set-Cookie", "PHPSESSID=new"));
  FetchResult result;
  std::string out = console([&] { result = fetch_page_pipe(uri("/main.php"), std::nullopt, context("PHPSESSID=old")); });

  // The line is searched for instead of compared with the whole output, so other lines printed on
  // the way do not matter here.
  EXPECT_NE(out.find("==> remote redirected " + game_.base_uri() + "/main.php -> " + other.base_uri() +
                     "/elsewhere.php\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(result.text, "far away");
  EXPECT_EQ(result.uri.to_string(), other.base_uri() + "/elsewhere.php");
  // Unlike a redirect within the server, this one leaves no trace in the headers: Location and
  // Set-Cookie are gone and only the other host's pairs remain.
  EXPECT_EQ(result.headers, (HeaderPairs{{"X-Other", "yes"}, {"Content-Length", "8"}}));
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].raw, "GET /elsewhere.php HTTP/1.1\r\nHost: " + other.host_and_port() +
                                         "\r\nConnection: close\r\nUser-Agent: UA\r\n\r\n");
}

// Here the cookie is carried over as in the piped fetch, but the result differs: Location and
// X-Skip are dropped, and only the Set-Cookie pairs precede those of the final page.
TEST_F(Redirects, AFetchOnItsOwnKeepsOnlyTheSetCookiePairsOfARedirect) {
  game_.on("GET", "/dir/start.php", FakeResponse::redirect("next.php")
                                        .header("Set-Cookie", "PHPSESSID=abc; path=/")
                                        .header("X-Skip", "me")
                                        .header("Set-Cookie", "other=1"));
  game_.on("GET", "/next.php", FakeResponse::ok("next"));
  FetchResult result;
  std::string out = console([&] {
    result = fetch_page_single(uri("/dir/start.php"), std::nullopt, context("PHPSESSID=old"), false);
  });

  EXPECT_EQ(out, "set-cookie_single: PHPSESSID=********\n");
  EXPECT_EQ(result.text, "next");
  EXPECT_EQ(result.uri.to_string(), game_.base_uri() + "/next.php");
  EXPECT_EQ(result.headers, (HeaderPairs{{"Set-Cookie", "PHPSESSID=abc; path=/"},
                                         {"Set-Cookie", "other=1"},
                                         {"Content-Length", "4"}}));
  auto sent = game_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Cookie"), "PHPSESSID=old");
  EXPECT_EQ(sent[1].raw, "GET /next.php HTTP/1.1\r\nHost: " + game_.host_and_port() +
                             "\r\nConnection: close\r\nCookie: PHPSESSID=abc\r\nUser-Agent: UA\r\n\r\n");
  // Each hop is sent with "Connection: close", so the second request has to arrive on a connection
  // of its own.
  EXPECT_NE(sent[0].connection, sent[1].connection);
}

// Both failures must arrive as a UserError; an exception of another type would leave the loop and
// fail the test.
TEST_F(Redirects, FailuresOfTheChain) {
  game_.on("GET", "/loop.php", FakeResponse::redirect("/loop.php"));
  // A 304 is treated as a redirect like the others, so with no Location to go to it is an error,
  // not an empty page.
  game_.on("GET", "/cached.php", FakeResponse::status(304, "Not Modified"));
  struct Case {
    const char* path;
    const char* text;
  };
  const Case cases[] = {
      {"/loop.php", "too many redirects (more than 20)"},
      {"/cached.php", "redirect without a Location header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      fetch_page_pipe(uri(c.path), std::nullopt, context());
      ADD_FAILURE() << "no failure";
    } catch (const UserError& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
  // The first request is not a redirect, so with a limit of 20 the page is asked for 21 times
  // before the chain is given up.
  EXPECT_EQ(game_.hits("/loop.php"), kMaxRedirects + 1);
}

// The reply to the login post is itself the result: its Location is kept for the caller to read
// and the URI stays that of /login.php. Headers other than Location and Set-Cookie, such as
// X-Skip, are dropped.
TEST_F(Redirects, TheLoginPostKeepsTheFirstReply) {
  game_.on("POST", "/login.php", FakeResponse::redirect("/main.php")
                                     .header("Set-Cookie", "PHPSESSID=s3cret; path=/")
                                     .header("X-Skip", "me")
                                     .header("Set-Cookie", "appserver=www1"));
  LoginReply reply;
  std::string out = console([&] {
    reply = post_login(uri("/login.php"), Params{{"loginname", "Quendry"}, {"password", ""}}, "UA",
                       *Uri::parse_absolute(game_.base_uri()));
  });
  EXPECT_EQ(out, "posting login!\nset-cookie_single: PHPSESSID=********\n");
  EXPECT_EQ(reply.uri.to_string(), game_.base_uri() + "/login.php");
  EXPECT_EQ(reply.headers, (HeaderPairs{{"Location", "/main.php"},
                                        {"Set-Cookie", "PHPSESSID=s3cret; path=/"},
                                        {"Set-Cookie", "appserver=www1"}}));
  // Proves that the redirect was reported but not followed.
  EXPECT_EQ(game_.hits("/main.php"), 0);
  ASSERT_EQ(game_.requests().size(), 1u);
  // An empty password still sends its name and equals sign. The length adds up as 17 for
  // "loginname=Quendry", 1 for "&" and 9 for "password=", which makes 27.
  EXPECT_EQ(game_.requests()[0].raw,
            "POST /login.php HTTP/1.1\r\nHost: " + game_.host_and_port() +
                "\r\nConnection: close\r\nUser-Agent: UA\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: 27\r\n\r\nloginname=Quendry&password=");
}

TEST(OneOffFetch, GivesAnErrorPageBodyAndReportsAFailureMasked) {
  FakeGameServer site;
  site.on("GET", "/missing.txt", FakeResponse::status(404, "Not Found", "no such file"));
  // An error status is no failure for this call: the body of the 404 page is returned like any
  // other.
  EXPECT_EQ(http_get_uri(*Uri::parse_absolute(site.base_uri() + "/missing.txt")), "no such file");

  site.on("GET", "/garbage", FakeResponse::raw_bytes("HTTP/1.1 999 What\r\n\r\n"));
  auto made = make_request("UA", "PHPSESSID=s3cret", *Uri::parse_absolute(site.base_uri() + "/garbage"), std::nullopt);
  // Capturing starts only now, so that the output compared below belongs to the failing fetch
  // alone.
  testing::ConsoleCapture console;
  try {
    simple_fetch(made);
    ADD_FAILURE() << "no failure";
  } catch (const UserError& e) {
    // The exception text wraps the error in square brackets and does not name the URI; the console
    // line has the URI but no brackets.
    EXPECT_EQ(std::string(e.what()),
              R"(simpleHTTP [Left (ErrorParse "Invalid response: Response code 999 not recognised")])");
  }
  // One line, naming the URI; the cookie sent stays out of it.
  std::string out = console.text();
  EXPECT_EQ(out, R"(simpleHTTP: Left (ErrorParse "Invalid response: Response code 999 not recognised"))"
                 " while downloading " + site.base_uri() + "/garbage\n");
}

// Console lines that name a URI with a pwd value show it masked; the requests
// and the error texts that callers see keep the real value.
TEST(ConsoleMasking, RedirectAndDownloadLinesHideThePwdValue) {
  // Two servers are needed, since the "remote redirected" line belongs to a redirect that leaves
  // the game server.
  FakeGameServer game;
  FakeGameServer other;
  other.on("GET", "/far.php", FakeResponse::ok("far"));
  game.on("GET", "/go.php", FakeResponse::redirect(other.base_uri() + "/far.php?pwd=s3cret"));
  // These bytes are no HTTP status line, so the download has to fail and print its line.
  game.on("GET", "/x.php", FakeResponse::raw_bytes("garbage\r\n\r\n"));
  ServerConnection connection = make_server_connection(game.base_uri());
  Uri base = *Uri::parse_absolute(game.base_uri());

  testing::ConsoleCapture console;
  FetchResult far = fetch_page_pipe(*Uri::parse_reference("/go.php?pwd=s3cret"), std::nullopt,
                                    FetchContext{std::nullopt, "UA", base, connection});
  EXPECT_EQ(far.text, "far");
  EXPECT_EQ(other.last_request()->target, "/far.php?pwd=s3cret");
  try {
    http_get_uri(*Uri::parse_absolute(game.base_uri() + "/x.php?pwd=s3cret"));
    ADD_FAILURE() << "no failure";
  } catch (const UserError&) {
  }
  EXPECT_EQ(game.last_request()->target, "/x.php?pwd=s3cret");

  std::vector<std::string> lines = console.lines();
  // An assertion, because the lines are indexed below; one line is expected from each fetch, in
  // the order they ran.
  ASSERT_EQ(lines.size(), 2u) << console.text();
  EXPECT_EQ(lines[0], "==> remote redirected " + game.base_uri() + "/go.php?pwd=" + std::string(kMask) + " -> " +
                          other.base_uri() + "/far.php?pwd=" + std::string(kMask));
  // Only the beginning and the end of the line are fixed here; the error text between them is left
  // open.
  EXPECT_EQ(lines[1].rfind("simpleHTTP: ", 0), 0u) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" while downloading " + game.base_uri() + "/x.php?pwd=" + std::string(kMask)))
      << lines[1];
  EXPECT_EQ(console.text().find("s3cret"), std::string::npos) << console.text();
}

}  // namespace
}  // namespace velmora::orv
