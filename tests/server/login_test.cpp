// A login through the proxy: the forms let through, the game's redirect and
// cookie, the session registered and its state prepared.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "orv/database.h"
#include "orv/deferred_work.h"
#include "server/login.h"
#include "server/road_fixture.h"

namespace velmora::testing {
namespace {

// The shared form has a password field that is present but empty, the only shape of password the
// proxy lets through. The last argument false to handle() sends the request without a session
// cookie, so the session has to come from the game's answer.
class LoginTest : public RoadTest {
 protected:
  const orv::Params form{{"challenge", "5f3c9a"}, {"response", "0a1b2c3d"}, {"loginname", "Bob"}, {"password", ""}};

  orv::Response log_in() { return handle("/login.php", form, false); }

  // Opens the file anew on each call and reads the whole table, so a comparison with one row also
  // fails on a leftover or doubled one.
  std::vector<orv::Row> rows() {
    orv::Database file(state_file("sessionmap.sqlite3"));
    return orv::db_query(file, "SELECT sessionid, serverurl, charactername FROM sessionmap;", {});
  }
};

TEST_F(LoginTest, ALoginRegistersTheSessionAndRedirects) {
  orv::Response response = log_in();
  EXPECT_EQ(show(response), "302\nLocation: /main.php\nSet-Cookie: PHPSESSID=" + game->session +
                                "; path=/\nSet-Cookie: appserver=www1; path=/\n" + kDefaultHeaders + "\n");
  EXPECT_EQ(rows(), (std::vector<orv::Row>{{session_id(), base(), "Bob"}}));
  EXPECT_EQ(read_file(state_file("session-" + session_id() + ".state")),
            "fromList [(\"ascension number\",\"7\"),(\"character\",\"Bob\"),(\"day\",\"3\"),(\"pwd\",\"" +
                game->pwd_hash + "\")]\n");

  ASSERT_EQ(stubs.count("automate"), 1);
  ServiceCall automate = *stubs.first("automate");
  EXPECT_EQ(automate.requestUri, "/login.php");
  EXPECT_EQ(automate.pageUri, base() + "login.php");
  EXPECT_EQ(automate.text, "velmora login redirect");
  EXPECT_EQ(automate.params, form);
  EXPECT_TRUE(automate.stateAvailable);
  // Waited for, unlike the automate call, so the test does not depend on this call having come
  // before the answer. Its text joins the character and the ascension number: Bob and 7 give
  // "Bob-7".
  ASSERT_TRUE(stubs.wait_for("compress"));
  EXPECT_EQ(stubs.first("compress")->text, "Bob-7");

  // The new_cookie line is expected with asterisks in place of the value, so printing the raw
  // cookie there would fail this list.
  for (const char* line : {"Logging in...", "posting login!", "Login fetch \"/login.php\", gave \"/login.php\"",
                           "new_cookie: Just \"PHPSESSID=********\"", "login.php getting state",
                           "Logging in as Bob (ascension 7)", "login.php redirect"})
    EXPECT_TRUE(printed(line)) << line;
  EXPECT_TRUE(printed("Registering new login: (Just \"" + session_id() + "\"," + base() + ",\"Bob\")"));

  // The form reached the game as the browser sent it, without a cookie.
  std::optional<RecordedRequest> post;
  for (const RecordedRequest& r : server.requests())
    if (r.method == "POST") post = r;
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, "challenge=5f3c9a&response=0a1b2c3d&loginname=Bob&password=");
  EXPECT_FALSE(post->header("Cookie"));
}

// A browser still holding a session the proxy has not seen logs in again: its
// old cookie is used until the game replaces it, and never after.
TEST_F(LoginTest, NoRequestAfterTheGameReplacedTheCookieCarriesIt) {
  const std::string replaced = cookie();
  const std::string given = "PHPSESSID=5ec0nd5e551011";
  game->next_session = "5ec0nd5e551011";
  // Built by hand because the request must carry a cookie that the game is about to replace,
  // together with newly made session data.
  server::RequestSession login = request_session(false);
  login.connection.cookie = replaced;
  login.sessionData = orv::make_session_data();
  EXPECT_EQ(server::proxy_handler(stubs.services(), orv::make_uri("/login.php"), form, login).status(), 302);
  // Lets the work left for after the answer finish; otherwise the list taken next could lack the
  // status refresh that the loop below looks for.
  quiesce();

  std::vector<RecordedRequest> seen = server.requests();
  auto post = std::find_if(seen.begin(), seen.end(), [](const RecordedRequest& r) { return r.method == "POST"; });
  ASSERT_NE(post, seen.end());
  // The old cookie did reach the game before: the state of its session was read.
  EXPECT_TRUE(std::any_of(seen.begin(), post, [&](const RecordedRequest& r) { return r.header("Cookie") == replaced; }));
  // Keeps the loop from passing for lack of requests: at least one later call, to /api.php, has to
  // be among those checked.
  bool refreshed = false;
  for (auto r = post + 1; r != seen.end(); ++r) {
    EXPECT_EQ(r->header("Cookie"), given) << r->raw;
    refreshed = refreshed || r->path == "/api.php";
  }
  // The status refresh left for after the answer went out with the new cookie.
  EXPECT_TRUE(refreshed);
}

// The browser may name a host in its request target; the form still goes to the
// session's game, as a page does.
TEST_F(LoginTest, AnAbsoluteTargetPostsToTheSessionsGame) {
  FakeGameServer other;
  other.on("POST", "/login.php", FakeResponse::redirect("/main.php").header("Set-Cookie", "PHPSESSID=stolen; path=/"));
  orv::Response response = handle(other.base_uri() + "/login.php?from=1", form, false);
  EXPECT_EQ(response.status(), 302);
  EXPECT_TRUE(other.requests().empty());
  std::optional<RecordedRequest> post;
  for (const RecordedRequest& r : server.requests())
    if (r.method == "POST") post = r;
  ASSERT_TRUE(post);
  // Only the host gives way to the session's game. The query from=1 arrives unchanged, which shows
  // in target and not in path.
  EXPECT_EQ(post->path, "/login.php");
  EXPECT_EQ(post->target, "/login.php?from=1");
  EXPECT_EQ(rows(), (std::vector<orv::Row>{{session_id(), base(), "Bob"}}));
}

TEST_F(LoginTest, ALoginOfAKnownSessionReplacesItsRow) {
  // The row and the state file of this session id both name Alice beforehand. A single row for Bob
  // at the end shows that the old one was replaced and not joined by a second, and the printed
  // name shows that the old state file did not decide who logged in.
  db->registerSession(session_id(), *orv::Uri::parse_absolute("http://elsewhere.invalid/"), "Alice");
  write_file(state_file("session-" + session_id() + ".state"), "fromList [(\"character\",\"Alice\")]\n");
  orv::Response response = log_in();
  EXPECT_EQ(response.status(), 302);
  EXPECT_EQ(rows(), (std::vector<orv::Row>{{session_id(), base(), "Bob"}}));
  EXPECT_TRUE(printed("Logging in as Bob (ascension 7)"));
}

TEST_F(LoginTest, TheAutomationSettingKeepsAutomateFromTheLogin) {
  std::filesystem::create_directories(env.base() + "state");
  // The setting is on disk before the login, in a file named after the character and not the
  // session. Its "no" takes away the automate call alone; the redirect still goes out.
  write_file(state_file("char-Bob.state"), "fromList [(\"run automation scripts\",\"no\")]\n");
  EXPECT_EQ(log_in().status(), 302);
  EXPECT_EQ(stubs.count("automate"), 0);
}

TEST_F(LoginTest, AnAutomateFailureIsPrintedAndTheLoginGoesOn) {
  stubs.fail("automate", {"bad", "trace"});
  EXPECT_EQ(log_in().status(), 302);
  EXPECT_TRUE(printed("automate.lua login error: bad\ntrace"));
  EXPECT_TRUE(printed("login.php redirect"));
}

TEST_F(LoginTest, AGameThatSetsNoCookieAnswersThroughThePrinter) {
  server.on("POST", "/login.php", FakeResponse::ok("wrong password").header("Location", "/login.php?bad=1"));
  StubServices fresh;
  ConsoleCapture lines;
  orv::Response response = serve(fresh, "/login.php", form, false);
  EXPECT_EQ(show(response), "200\nLocation: /login.php?bad=1\n" + kDefaultHeaders + "\nwrong password");
  EXPECT_EQ(fresh.count("printer"), 1);
  EXPECT_EQ(fresh.count("automate"), 0);
  // This local hides the fixture's printed() for the rest of the test, so the captured lines are
  // searched directly, each for an exact match.
  std::vector<std::string> printed = lines.lines();
  for (const char* line : {"new_cookie: Nothing", "wtf, no cookie!", "headers: [(\"Location\",\"/login.php?bad=1\")]",
                           "pt: wrong password"})
    EXPECT_NE(std::find(printed.begin(), printed.end(), line), printed.end()) << line;
  EXPECT_TRUE(rows().empty());
}

TEST_F(LoginTest, ACookieWithoutASessionIdStillRedirects) {
  // There is a cookie here, so the redirect goes out with it, but no PHPSESSID to identify the
  // session. Preparing the state fails, and neither a row nor an automate call follows.
  server.on("POST", "/login.php", FakeResponse::redirect("/main.php").header("Set-Cookie", "other=1; path=/"));
  orv::Response response = log_in();
  EXPECT_EQ(show(response), "302\nLocation: /main.php\nSet-Cookie: other=1; path=/\n" + kDefaultHeaders + "\n");
  EXPECT_TRUE(printed(std::string(server::kLoginStateFailure)));
  EXPECT_TRUE(printed_start("Login error: "));
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(stubs.count("automate"), 0);
}

TEST_F(LoginTest, OnlyTheHashedFormIsLetThrough) {
  // A form passes when it has a password field and each such field, in form and query, is empty.
  // With an empty password followed by "hunter2" the second value refuses the form, and a single
  // blank counts as a password too.
  const struct {
    const char* what;
    std::string uri;
    orv::Params form;
    bool allowed;
  } cases[] = {
      {"an empty password", "/login.php", {{"loginname", "Bob"}, {"password", ""}}, true},
      {"no password", "/login.php", {{"loginname", "Bob"}}, false},
      {"a password", "/login.php", {{"loginname", "Bob"}, {"password", "hunter2"}}, false},
      {"a blank", "/login.php", {{"loginname", "Bob"}, {"password", " "}}, false},
      {"a later password", "/login.php", {{"password", ""}, {"password", "hunter2"}}, false},
      {"a password in the query", "/login.php?password=hunter2", {{"password", ""}}, false},
      {"an empty one in the query", "/login.php?password=", {{"password", ""}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    orv::Uri uri = orv::make_uri(c.uri);
    // The form is passed by itself and again merged with the query, which is how ?password=hunter2
    // is caught although the form's own field is empty.
    EXPECT_EQ(server::is_hashed_login(c.form, server::all_params(uri, c.form)), c.allowed);
  }
  orv::Response refused = handle("/login.php", orv::Params{{"loginname", "Bob"}, {"password", "hunter2"}}, false);
  EXPECT_EQ(show(refused), "200\n" + kDefaultHeaders + "\n" + std::string(server::kNonSecureLogin));
  for (const RecordedRequest& r : server.requests()) EXPECT_NE(r.method, "POST");
}

}  // namespace
}  // namespace velmora::testing
