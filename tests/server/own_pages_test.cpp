// The afterlife page, automate.lua on demand and the log browser.
#include <gtest/gtest.h>

#include "server/own_pages.h"
#include "server/road_fixture.h"

namespace velmora::testing {
namespace {

using OwnPagesTest = RoadTest;

TEST_F(OwnPagesTest, TheAfterlifeEmptiesTheSessionFileAfterItsSaves) {
  orv::Response response = handle("/afterlife.php");
  EXPECT_NE(response.body.find("You are between lives."), std::string::npos);
  EXPECT_EQ(stubs.count("printer"), 1);
  EXPECT_EQ(stubs.count("intercept"), 0);
  EXPECT_EQ(read_file(state_file("session-" + session_id() + ".state")), "fromList []\n");
  // The file name is made of the character Bob, ascension 7 and day 3, which are values of the
  // session's state. Finding the file written shows that the save ran while that state was still
  // there, before the session file was emptied.
  EXPECT_EQ(read_file(state_file("day-Bob-7-3.state")), "fromList []\n");

  // Without a session the page is answered all the same.
  orv::Response cookieless = handle("/afterlife.php", std::nullopt, false);
  EXPECT_EQ(cookieless.status(), 200);
  EXPECT_TRUE(printed_start(std::string(server::kResetFailure)));
}

TEST_F(OwnPagesTest, AutomateOnDemandNeedsThePwdAndReportsItsError) {
  EXPECT_EQ(show(handle("/custom-automate-page?pwd=bad")), "200\n" + kDefaultHeaders + "\nInvalid pwd field");
  EXPECT_EQ(stubs.count("automate"), 0);

  const std::string good = "/custom-automate-page?pwd=" + game->pwd_hash;
  EXPECT_EQ(show(handle(good)), "200\n" + kDefaultHeaders + "\nOK.");
  ServiceCall call = *stubs.first("automate");
  EXPECT_EQ(call.requestUri, good);
  EXPECT_EQ(call.pageUri, good);
  EXPECT_EQ(call.text, "Empty page.");
  EXPECT_EQ(call.params, (orv::Params{{"pwd", game->pwd_hash}}));
  EXPECT_EQ(stubs.count("printer"), 0);

  stubs.fail("automate", {"bad \"thing\"", "line 1"});
  // The page and the console show the same pair, with inner quotes escaped: bad "thing" becomes
  // "bad \"thing\"".
  EXPECT_EQ(show(handle(good)), "200\n" + kDefaultHeaders + "\nError: (\"bad \\\"thing\\\"\",\"line 1\")");
  EXPECT_TRUE(printed("automate.lua error: (\"bad \\\"thing\\\"\",\"line 1\")"));
}

TEST_F(OwnPagesTest, TheLogBrowserNamesTheLogUpToTheFirstDot) {
  // The name is what follows ?which= up to the first dot, and an ampersand does not end it:
  // Bob-12&x=1 stays whole, while Bob-12.txt gives Bob-12. An empty name counts as none.
  const struct {
    std::string query;
    std::string which;
  } cases[] = {
      {"", "<none>"},
      {"?which=", "<none>"},
      {"?which=Bob-12", "Bob-12"},
      {"?which=Bob-12&x=1", "Bob-12&x=1"},
      {"?which=Bob-12.txt", "Bob-12"},
      {"?which=a.x&which=b", "<none>"},  // two matches
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // New stubs for each case, so that first() finds this case's call and not that of an earlier
    // one.
    StubServices fresh;
    orv::Response response = serve(fresh, "/custom-logs" + c.query);
    EXPECT_EQ(fresh.first("custom logs")->text, c.which);
    EXPECT_EQ(show(response).rfind("200\n" + kDefaultHeaders + "\nlogs of ", 0), 0u);
  }
}

// The lines of a page answered before are on disk when the log browser reads
// the logs, though no writer has run them yet.
TEST_F(OwnPagesTest, TheLogBrowserWritesWhatWasQueuedBeforeItFirst) {
  handle("/main.php");
  // The test proves something only if lines are still queued at this point; with an empty queue
  // the log browser would have nothing to write first.
  ASSERT_GT(chan->size(), 0u);
  EXPECT_EQ(show(handle("/custom-logs")), "200\n" + kDefaultHeaders + "\nlogs of everyone");
  EXPECT_NE(read_file(env.dir() + "/debug-log.txt").find("] proxy handler: /main.php [Nothing]"), std::string::npos);
  EXPECT_FALSE(printed(std::string(server::kLogPageLate)));
}

}  // namespace
}  // namespace velmora::testing
