/*
 * Runs Lua's submit_page through a whole script run against a fake game server that echoes each
 * request's method, target and body. The submit helper calls it under pcall, so a success comes
 * back as two values, page and final URL, and a failure as one text starting with "error: ". Tests
 * that need another outcome change the server's routes, ref.processPage or the connection before
 * they call submit. The script log and the console are then read to see how far a call got.
 */
#include "scripthost/page_submission.h"

#include <gtest/gtest.h>

#include "scripthost/function_sets.h"
#include "script_host_fixture.h"

namespace velmora::scripthost {
namespace {

using testing::FakeResponse;
using testing::RecordedRequest;

class SubmitPageTest : public ScriptHostTest {
 protected:
  SubmitPageTest() {
    // The target is echoed as the server received it, query included, so a test can check the
    // encoding from the page text alone.
    game.on("*", "/x.php", [](const RecordedRequest& r) {
      return FakeResponse::ok(r.method + " " + r.target + " [" + r.body + "]");
    });
  }

  // The page text and final URL that the call gives, or "error: " + its message.
  ReturnedValues submit(const std::string& args) {
    // With empty args no comma is added, and submit_page is called with no arguments at all. On
    // failure pcall puts the message in page.
    return values(kKindAutomate, "local ok, page, url = pcall(submit_page" + (args.empty() ? "" : ", " + args) + ")\n"
                                 "if ok then return page, url else return 'error: ' .. page end");
  }
};

TEST_F(SubmitPageTest, RequestsGoThroughThePageRoadAsGetOrPost) {
  std::string base = game.base_uri();
  struct Case {
    const char* args;
    std::string page;
  };
  // Without a table a GET's target stays as written, while an empty table still adds a bare "?"
  // unless the URL already has a query. Field values are form-encoded: "x y#z" is sent as
  // "x+y%23z". The absolute URL row still reaches the fake server, with its own host ignored and
  // its fragment dropped.
  const Case cases[] = {
      {"'GET', '/x.php'", "GET /x.php []"},
      {"'GET', '/x.php', nil", "GET /x.php []"},
      {"'GET', '/x.php', {{key = 'a', value = '1'}, {key = 'b', value = 'x y#z'}}", "GET /x.php?a=1&b=x+y%23z []"},
      {"'GET', '/x.php', {}", "GET /x.php? []"},
      {"'POST', '/x.php', {{key = 'a', value = '1 2'}}", "POST /x.php [a=1+2]"},
      {"'POST', '/x.php', {}", "POST /x.php []"},
      {"'GET', 'http://elsewhere.test:1/x.php#frag'", "GET /x.php []"},
      // A query in the URL is sent as written; a GET's fields follow it, a POST's go in the body.
      {"'GET', '/x.php?a=%2B&a=+&b'", "GET /x.php?a=%2B&a=+&b []"},
      {"'GET', '/x.php?a=1', {{key = 'b', value = '2'}}", "GET /x.php?a=1&b=2 []"},
      {"'GET', '/x.php?', {{key = 'b', value = '2'}}", "GET /x.php?b=2 []"},
      {"'GET', '/x.php?a=1', {}", "GET /x.php?a=1 []"},
      {"'POST', '/x.php?q=1', {{key = 'f', value = '2'}}", "POST /x.php?q=1 [f=2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ReturnedValues got = submit(c.args);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], c.page);
    ASSERT_TRUE(got[1]);
    // Only the start is compared, because the final URL also carries the query, which differs from
    // case to case.
    EXPECT_TRUE(got[1]->starts_with(base + "/x.php")) << *got[1];
  }
}

TEST_F(SubmitPageTest, ARedirectGivesTheFinalUrlAndTheProcessedPage) {
  game.on("GET", "/old.php", FakeResponse::redirect("/x.php"));
  // The prefix marks text that went through processPage. The raw fetch inside it follows the
  // redirect, so page.uri is already the final address when it is passed on.
  ref.processPage = [](const orv::RefType& r, const orv::Uri& uri, const orv::OptParams& params) {
    orv::FetchResult page = r.rawRetrievePage(r, uri, params);
    return orv::PageOutcome::success("processed: " + page.text, page.uri);
  };
  EXPECT_EQ(submit("'GET', '/old.php'"), (ReturnedValues{"processed: GET /x.php []", game.base_uri() + "/x.php"}));
}

TEST_F(SubmitPageTest, AFailedPageRoadOutcomeComesBackAsAPage) {
  ref.processPage = [](const orv::RefType&, const orv::Uri& uri, const orv::OptParams&) {
    return orv::PageOutcome::failure("no <page>", uri);
  };
  // A failure outcome doesn't raise: its text comes back inside <pre> with "<page>" left
  // unescaped. The URL is the one handed to failure, still relative because this processPage never
  // fetched.
  EXPECT_EQ(submit("'GET', '/x.php'"), (ReturnedValues{"<pre>no <page></pre>", "/x.php"}));
}

TEST_F(SubmitPageTest, ASuccessfulCallWritesItsFourLogLinesInOrder) {
  submit("'GET', '/x.php', {{key = 'a', value = '1'}}");
  std::vector<std::string> log = lua_log();
  std::string final_url = game.base_uri() + "/x.php?a=1";
  // The run's own opening line comes before these four, hence at least five. Stopping here also
  // keeps end() - 4 inside the vector.
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{"> submit_page_func", "submit_page", "< submit_page_func " + final_url,
                                      "runluafunction submit_page"}));
}

TEST_F(SubmitPageTest, Refusals) {
  struct Case {
    const char* args;
    const char* message;
  };
  // Rows with two mistakes pin the order of the checks. 'no url' with 'a=1' reports the parameter,
  // so the table check comes before the URL check; 'get' with 'x.php' reports the URL, so the URL
  // comes before the method. A POST needs a table, whereas a GET may omit it.
  const Case cases[] = {
      {"'GET'", "Not enough parameters to submit_page"},
      {"", "Not enough parameters to submit_page"},
      {"{}, '/x.php'", "Wrong parameters to submit_page"},
      {"'GET', nil", "Wrong parameters to submit_page"},
      {"'GET', '/x.php', 'a=1'", "submit_page parameter 3 is not a table"},
      {"'GET', 'no url', 'a=1'", "submit_page parameter 3 is not a table"},
      {"'GET', '/x.php', {{key = 'a'}}", "key or value missing from param table"},
      {"'GET', 'a b'", "submit_page error: unknown url \"a b\""},
      {"'GET', 'x.php'", "submit_page error: unknown url x.php"},
      {"'GET', 'x.php?a=1'", "submit_page error: unknown url x.php?a=1"},
      {"'get', 'x.php'", "submit_page error: unknown url x.php"},
      {"'get', '/x.php'", "submit_page error: unknown method \"get\", should be GET or POST"},
      {"5, '/x.php'", "submit_page error: unknown method \"5\", should be GET or POST"},
      {"'POST', '/x.php'", "submit_page error: parameters Nothing not recognized."},
      {"'POST', '/x.php', nil", "submit_page error: parameters Nothing not recognized."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(submit(c.args), (ReturnedValues{std::string("error: user error (") + c.message + ")"}));
  }
  // Every refusal happens before anything is sent, and before the log lines that follow the
  // opening "> submit_page_func".
  EXPECT_EQ(game.requests().size(), 0u);
  for (const std::string& line : lua_log()) {
    EXPECT_NE(line, "submit_page");
    EXPECT_FALSE(line.starts_with("< submit_page_func")) << line;
  }
}

TEST_F(SubmitPageTest, AFailedFetchReachesTheScriptWithItsOwnText) {
  game.on("GET", "/gone.php", FakeResponse::hang_up());
  ReturnedValues got = submit("'GET', '/gone.php'");
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0]);
  EXPECT_TRUE(got[0]->starts_with("error: ")) << *got[0];
  EXPECT_FALSE(got[0]->starts_with("error: user error (submit_page")) << *got[0];
  // substr(7) cuts off the "error: " that the helper's chunk added, leaving the message as the
  // console printed it.
  EXPECT_EQ(console.lines().back(), "lua error: " + got[0]->substr(7));
}

// A server that never answers cannot hold the script: the session connection's
// idle timeout ends the fetch and the script sees an error.
TEST_F(SubmitPageTest, ASilentServerEndsInAnErrorAfterTheIdleTimeout) {
  // The 200 ms idle limit is far below the 3000 ms delay set next. Were it not applied, "late"
  // would arrive as a page and submit would give two values instead of one.
  ref.connection.serverConnection = orv::make_server_connection(game.base_uri(), {.connect_ms = 1000, .idle_ms = 200});
  game.on("GET", "/slow.php", FakeResponse::ok("late").with_delay(3000));
  ReturnedValues got = submit("'GET', '/slow.php'");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0] && got[0]->starts_with("error: ")) << got[0].value_or("");
}

}  // namespace
}  // namespace velmora::scripthost
