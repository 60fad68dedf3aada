// The dispatcher and the default road of a page: the scripts around the fetch,
// their failures, the setting that turns them off and an unreadable state.
#include <gtest/gtest.h>

#include "server/proxy_process_fixture.h"
#include "server/road_fixture.h"
#include "turnlog/timing.h"

namespace velmora::testing {
namespace {

using DefaultRoadTest = RoadTest;

// Follows one plain GET from the handler through the stubbed scripts. The stubs record each call,
// so the test can check the order of the steps and the URI and parameters each was handed.
TEST_F(DefaultRoadTest, AnOrdinaryPageGoesThroughTheScriptsInOrder) {
  orv::Response response = handle("/main.php?x=1");
  std::string page = "<html><head><title>The Game</title></head><body><div style='overflow: auto'><center><table>"
                     "<tr><td>Welcome, Bob. Turns played: 1200.";
  ASSERT_EQ(response.status(), 200);
  // rfind with position 0 matches only at the very start, so this is a prefix test: status,
  // headers and the beginning of the page are fixed, and whatever follows the turn count is left
  // open.
  EXPECT_EQ(show(response).rfind("200\n" + kDefaultHeaders + "\n" + page, 0), 0u) << show(response);

  EXPECT_EQ(stubs.names(), (std::vector<std::string>{"intercept", "snapshot", "page load", "process", "automate",
                                                     "printer"}));
  const std::string final_uri = base() + "main.php?x=1";
  const orv::Params x{{"x", "1"}};
  // The process and printer scripts are expected to get the query's parameters twice over, so one
  // x=1 in the request becomes two pairs. Intercept and automate get the single pair.
  const orv::Params xx{{"x", "1"}, {"x", "1"}};
  ServiceCall intercept = *stubs.first("intercept");
  EXPECT_EQ(intercept.requestUri, "/main.php?x=1");
  EXPECT_EQ(intercept.params, x);
  EXPECT_EQ(intercept.requestType, "GET");
  EXPECT_TRUE(intercept.stateAvailable);
  ServiceCall load = *stubs.first("page load");
  EXPECT_EQ(load.requestUri, "/main.php?x=1");
  // From the page load on, pageUri is the absolute address at the game, while requestUri stays the
  // path as the browser sent it.
  EXPECT_EQ(load.pageUri, final_uri);
  EXPECT_EQ(load.params, std::nullopt);
  for (const char* script : {"process", "printer"}) {
    ServiceCall call = *stubs.first(script);
    EXPECT_EQ(call.requestUri, "/main.php?x=1") << script;
    EXPECT_EQ(call.pageUri, final_uri) << script;
    EXPECT_EQ(call.params, xx) << script;
  }
  ServiceCall automate = *stubs.first("automate");
  EXPECT_EQ(automate.pageUri, final_uri);
  EXPECT_EQ(automate.params, x);
  EXPECT_EQ(automate.text.rfind(page, 0), 0u);

  // The state was loaded from the game and saved.
  EXPECT_EQ(read_file(state_file("day-Bob-7-3.state")), "fromList []\n");
  std::string log = debug_log();
  for (const char* line : {"proxy handler: /main.php?x=1 [Nothing]", "proxy handler: state{True}, allparams [[(\"x\",\"1\")]]",
                           "run-intercept: /main.php?x=1 [[(\"x\",\"1\")]]",
                           "handlereq: got uri: /main.php | ?x=1 (from /main.php?x=1), size"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_NE(log.find("handling: " + final_uri + "  <- /main.php?x=1 [[(\"x\",\"1\")]]"), std::string::npos);
}

// Parameters from the query come first and the form fields follow in the order given, so action
// precedes whichitem. The kind of request the script is told changes to POST.
TEST_F(DefaultRoadTest, AFormPostIsInterceptedAsAPost) {
  handle("/fight.php?action=attack", orv::Params{{"whichitem", "2"}, {"password", "x"}});
  ServiceCall intercept = *stubs.first("intercept");
  EXPECT_EQ(intercept.requestType, "POST");
  EXPECT_EQ(intercept.params, (orv::Params{{"action", "attack"}, {"whichitem", "2"}, {"password", "x"}}));
  // The scripts see the real values; the log lines do not.
  std::string log = debug_log();
  EXPECT_NE(log.find("(\"password\",\"********\")"), std::string::npos);
  EXPECT_EQ(log.find("(\"password\",\"x\")"), std::string::npos);
}

// Makes one script fail per case and checks where the failure surfaces: in the page, on the
// console or both. The status stays 200 and the printer is called in all four cases, even when it
// is the one that fails.
TEST_F(DefaultRoadTest, ScriptFailuresBecomeRedNotices) {
  const server::ScriptError error{"boom", "traceback"};
  const std::string report = "boom\ntraceback";
  const std::string page = "<html><body>plain page</body></html>";
  // The console wording can differ from the notice: a process failure prints "Error processing
  // page: ..." but shows "process-page.lua error: ...". A failed intercept leaves no page at all,
  // so the notice goes on a placeholder, the page URI becomes /error and automate is skipped.
  const struct {
    const char* script;
    std::string console;      // the console line, empty for none
    std::string notice_over;  // the text the notice goes on
    std::string notice;
    std::string printer_page_uri;
    bool automate_runs;
  } cases[] = {
      {"intercept", "intercept.lua error: " + report, "{No page loaded.}", "intercept.lua error: " + report, "/error",
       false},
      {"automate", "automate.lua error: " + report, page, "automate.lua error: " + report, "/plain.php", true},
      {"process", "Error processing page: " + report, page, "process-page.lua error: " + report, base() + "plain.php",
       true},
      {"printer", "", page, "printer.lua error: " + report, base() + "plain.php", true},
  };
  server.on("GET", "/plain.php", FakeResponse::ok(page));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    StubServices fresh;
    fresh.fail(c.script, error);
    // For this case the page comes from the intercept stub and not from a fetch, which is why the
    // printer is expected to see "/plain.php" without the game's base address.
    if (std::string(c.script) == "automate") fresh.give_intercept(page, "/plain.php");
    ConsoleCapture lines;
    orv::Response response = serve(fresh, "/plain.php");
    // The whole body is compared, so a second notice or a lost piece of the page would fail here
    // as well.
    EXPECT_EQ(response.body, turnlog::add_error_notice(c.notice, c.notice_over));
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(fresh.count("automate"), c.automate_runs ? 1 : 0);
    EXPECT_EQ(fresh.first("printer")->pageUri, c.printer_page_uri);
    std::vector<std::string> printed = lines.lines();
    bool found = false;
    for (const std::string& line : printed) found = found || line == c.console;
    if (!c.console.empty()) {
      EXPECT_TRUE(found) << c.console;
    }
    // A printer failure is shown in the page alone. The check holds for the other cases too, as
    // none of their console lines mentions printer.lua.
    for (const std::string& line : printed) EXPECT_EQ(line.find("printer.lua"), std::string::npos) << line;
  }
}

// Only the exact value "no" turns the scripts off: "No" and "no " with a blank leave them running,
// as does a missing setting. Process and printer run whatever the value.
TEST_F(DefaultRoadTest, TheAutomationSettingTurnsOffOnlyTheRequestScripts) {
  const struct {
    const char* what;
    std::optional<std::string> value;
    bool scripts_run;
  } cases[] = {{"no", "no", false}, {"No", "No", true}, {"a trailing blank", "no ", true}, {"absent", std::nullopt, true}};
  handle("/main.php");  // loads and saves the state once
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The setting is rewritten between requests to the same fixture and must take effect on the
    // next one, so a state kept in memory without rereading this file would break the test.
    write_file(state_file("char-Bob.state"),
               c.value ? "fromList [(\"run automation scripts\",\"" + *c.value + "\")]\n" : "fromList []\n");
    StubServices fresh;
    serve(fresh, "/main.php");
    EXPECT_EQ(fresh.count("intercept"), c.scripts_run ? 1 : 0);
    EXPECT_EQ(fresh.count("automate"), c.scripts_run ? 1 : 0);
    EXPECT_EQ(fresh.count("process"), 1);
    EXPECT_EQ(fresh.count("printer"), 1);
  }
}

// Without a state the request scripts are skipped but the page is still fetched and processed.
// /main.php then goes to the printer, while /fight.php, reached directly or by the redirect from
// /adventure.php, carries the notice and skips the printer.
TEST_F(DefaultRoadTest, AnUnreadableStateServesThePageWithoutRequestScripts) {
  break_session_state();
  server.on("GET", "/adventure.php", FakeResponse::redirect("/fight.php"));
  const struct {
    const char* path;
    bool notice;
  } cases[] = {{"/main.php", false}, {"/fight.php", true}, {"/adventure.php", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    StubServices fresh;
    ConsoleCapture lines;
    orv::Response response = serve(fresh, c.path);
    EXPECT_EQ(fresh.count("intercept"), 0);
    EXPECT_EQ(fresh.count("automate"), 0);
    EXPECT_EQ(fresh.count("process"), 1);
    EXPECT_EQ(fresh.count("printer"), c.notice ? 0 : 1);
    // The apostrophe is looked for in its escaped form because the notice is HTML. Comparing with
    // c.notice also proves that /main.php does not show it.
    EXPECT_EQ(response.body.find("Error: velmora can&#39;t read state!") != std::string::npos, c.notice);
    std::vector<std::string> printed = lines.lines();
    // Exactly one line is wanted, so a request that tried and reported the load twice would fail.
    EXPECT_EQ(std::count_if(printed.begin(), printed.end(),
                            [](const std::string& l) { return l.rfind("loadstate exception: ", 0) == 0; }),
              1);
    EXPECT_NE(std::find(printed.begin(), printed.end(), "meh, nolog handle"), printed.end());
    if (c.notice) {
      EXPECT_EQ(show(response).rfind("200\n" + kDefaultHeaders + "\n", 0), 0u);
    }
  }
  // A state that could not be read must not be written out either, or the save would put something
  // made up in its place.
  EXPECT_FALSE(std::filesystem::exists(state_file("day-Bob-7-3.state")));
}

// With no readable state, even a path the proxy answers itself is passed on to the game, though
// the request carries the game's pwd hash. The hit count and the body show that the answer came
// from there.
TEST_F(DefaultRoadTest, TheProxysOwnPathsWaitForAReadableState) {
  break_session_state();
  server.on("GET", "/custom-settings", FakeResponse::ok("the game's own page"));
  orv::Response response = handle("/custom-settings?pwd=" + game->pwd_hash);
  EXPECT_TRUE(printed(std::string(server::kCantReadState)));
  EXPECT_EQ(hits("/custom-settings"), 1);
  EXPECT_EQ(response.body, "the game's own page");
  EXPECT_EQ(stubs.count("intercept"), 0);
}

// Letter case and a trailing slash matter, while a query or form parameters do not:
// "/custom-logs?x=1" still reaches the custom logs, "/custom-logs/" goes to the game like any
// page.
TEST_F(DefaultRoadTest, PathsAreMatchedExactly) {
  const struct {
    std::string uri;
    orv::OptParams params;
    bool default_road;
  } cases[] = {
      {"/login.php", std::nullopt, true},
      {"/Custom-Logs", std::nullopt, true},
      {"/custom-logs/", std::nullopt, true},
      {"/custom-logs?x=1", std::nullopt, false},
      {"/custom-logs", orv::Params{{"a", "b"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    StubServices fresh;
    serve(fresh, c.uri, c.params);
    // The two counts are opposites, so a request that took both roads, or neither, fails.
    EXPECT_EQ(fresh.count("intercept"), c.default_road ? 1 : 0);
    EXPECT_EQ(fresh.count("custom logs"), c.default_road ? 0 : 1);
  }
}

TEST_F(DefaultRoadTest, TheDataUpdateRunsInTheBackgroundOnlyWhenDue) {
  handle("/main.php");
  EXPECT_EQ(stubs.count("update"), 0);
  stubs.set_update_due(true);
  handle("/main.php");
  // The update runs apart from the request and may not have begun when handle returns, so the test
  // waits for the call where a plain count could come too early.
  EXPECT_TRUE(stubs.wait_for("update"));
}

// The shipped scripts on the road of the running proxy.
using DefaultScriptsRoadTest = ProxyProcessTest;

TEST_F(DefaultScriptsRoadTest, APageOrChatAnswerHoldingZeroBytesReachesTheBrowserWhole) {
  // The length is given because a string built from the bare literal would end at the first zero
  // byte, after 8 characters. The 20 takes in all three zeros, the last one after the closing tag.
  const std::string page = std::string("<html>AB\0CD\0</html>\0", 20);
  server.on("GET", "/nul.php", FakeResponse::ok(page));
  server.on("GET", "/newchatmessages.php", FakeResponse::ok(page));
  start();
  log_in();
  EXPECT_EQ(body_of(get("/nul.php", cookie())), page);
  EXPECT_EQ(body_of(get("/newchatmessages.php?lasttime=3", cookie())), page);
}

// Covers a script that fails while running and one that does not compile. The 0 passed to Lua's
// error keeps it from putting a position before the message, so the text shown is predictable.
TEST_F(DefaultScriptsRoadTest, AScriptErrorIsShownAsTextInItsNotice) {
  const struct {
    const char* script;
    const char* source;
    const char* shown;  // part of the notice as the page holds it
  } cases[] = {
      {"printer.lua", "error('a <b> & c', 0)\n", "printer.lua error: error running code (scripts/printer.lua):\na &lt;b&gt; &amp; c"},
      {"process-page.lua", "return (\n", "unexpected symbol near &#39;&lt;eof&gt;&#39;"},
  };
  start();
  log_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    prepare_working_directory(env.dir());
    // The script is replaced while the proxy is already running, so the error appears only if the
    // proxy reads the file again for a later request.
    write_file(env.dir() + "/scripts/" + c.script, c.source);
    std::string page = get("/main.php", cookie());
    EXPECT_NE(page.find(c.shown), std::string::npos) << page;
    // The message must appear escaped and nowhere raw, or the browser would take its angle
    // brackets for tags. The game's page has to survive beside the notice.
    EXPECT_EQ(page.find("<eof>"), std::string::npos) << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
    EXPECT_NE(page.find("Welcome, Bob."), std::string::npos);
  }
}

// Target and body must reach the game byte for byte. Decoding and encoding again could turn "+"
// into "%20", drop the empty pair in "q=1&&r=", or lose the difference between "b" and "c=".
TEST_F(DefaultScriptsRoadTest, TheGameGetsWhatTheBrowserSent) {
  server.on("*", "/echo.php", FakeResponse::ok("<html>echo</html>"));
  const struct {
    const char* target;
    const char* body;  // a POST when there is one
  } cases[] = {
      {"/echo.php?x=caf%C3%A95", nullptr},
      {"/echo.php?x=%01%7F", nullptr},
      {"/echo.php?x=%00", nullptr},
      {"/echo.php?a=+&b=%2B", nullptr},
      {"/echo.php?a=1&a=2", nullptr},
      {"/echo.php?a=&b&c=", nullptr},
      {"/echo.php", nullptr},
      {"/echo.php?q=1", "f=2"},
      {"/echo.php?q=1&&r=", "f=caf%C3%A95&f=%00&g="},
      {"/echo.php?q=1&", "f=%01%7F"},
      {"/echo.php", "f=caf%C3%A95&g=%01%7F&h=%00&i=+&j=%2B&h=&k=2"},
  };
  start();
  log_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + (c.body ? c.body : "(GET)"));
    // The fake game's record grows over the cases and also holds requests for other paths, so only
    // entries added since this point and for /echo.php are looked at.
    std::size_t before = server.requests().size();
    std::string answer = c.body ? post(c.target, c.body, cookie()) : get(c.target, cookie());
    EXPECT_EQ(body_of(answer), "<html>echo</html>");
    std::vector<RecordedRequest> seen = server.requests();
    std::vector<RecordedRequest> echoes;
    for (std::size_t i = before; i < seen.size(); ++i)
      if (seen[i].path == "/echo.php") echoes.push_back(seen[i]);
    // An assertion that stops the test, since the lines below index the first entry. One entry
    // also means that the proxy did not send the request twice.
    ASSERT_EQ(echoes.size(), 1u);
    EXPECT_EQ(echoes[0].method, c.body ? "POST" : "GET");
    EXPECT_EQ(echoes[0].target, c.target);
    EXPECT_EQ(echoes[0].body, c.body ? c.body : "");
  }
}

}  // namespace
}  // namespace velmora::testing
