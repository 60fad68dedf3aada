/*
 * Runs ensure_state_loaded against a fake game server and a temporary directory, and checks the
 * maps, the console lines, the files left behind and the number of page requests. Each test first
 * serves a character pane and usually a character sheet, then loads through a record whose cookie
 * names the session. The tests share one idea: what a file already holds must not be fetched
 * again, and what no file holds must be. Loads within one test have the state directory and the
 * fake game in common, so the order of the steps matters.
 */
#include "state/state_loading.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "orv/connection.h"
#include "orv/connection_exception.h"
#include "orv/network.h"
#include "orv/types.h"
#include "orv/md5.h"
#include "state/state_files.h"
#include "support/console_capture.h"
#include "support/fake_game_record.h"
#include "support/temp_env.h"

namespace velmora::state {
namespace {

using velmora::testing::ConsoleCapture;
using velmora::testing::FakeGame;
using velmora::testing::read_file;
using velmora::testing::TempEnv;
using velmora::testing::write_file;

// The turn numbers matter together: the tests expect 900 in the day cache file name, which is
// 1,000 (comma included) minus 100, followed by the rollover. The name goes into the page
// unescaped, so a test can send raw control bytes.
std::string pane(const std::string& name, const std::string& rollover = "1700000000") {
  return "<html><script>var turnsplayed = 1,000;\nvar turnsthisrun = 100;\nvar rollover = " + rollover +
         ";\nvar pwdhash = \"0123abcd\";</script><a target=mainpane href=\"charsheet.php\"><b>" + name +
         "</b></a></html>";
}

// Two ascensions on the sheet become ascension number 3 in the tests, and day 5 comes from the row
// for this run, not from the total of 1,300. Without the sign row the console is expected to say
// "sign=Nothing".
std::string sheet(bool withSign = true) {
  std::string page =
      "<table><tr><td align=right><a href=ascensionhistory.php>Ascensions:</a></td><td><b>2</b></td></tr>"
      "<tr><td align=right>Days Played (total):</td><td><b>1,300</b></td></tr>"
      "<tr><td align=right>Days Played (this run):</td><td><b>5</b></td></tr>";
  if (withSign) page += "<tr><td align=right>Sign:</td><td><b>Wombat</b></td></tr>";
  return page + "</table>";
}

// Gives each test its own base directory and its own game, so no file or request count carries
// over from one test to the next.
class StateLoading : public ::testing::Test {
 protected:
  StateLoading() { std::filesystem::create_directories(env_.base() + "state"); }

  // Every call makes a new state cell that holds nothing. Two records with the same cookie
  // therefore share only the files and the game, just as two requests of one session do.
  orv::RefType record(const std::string& sessionCookie = "PHPSESSID=s1") {
    orv::RefType ref = game_.record();
    ref.connection.cookie = sessionCookie;
    ref.state = orv::make_cell<std::optional<StateMaps>>();
    return ref;
  }
  // The file name holds the MD5 of the cookie's value alone, without the "PHPSESSID=" in front.
  static std::string session_file(const std::string& value = "s1") {
    return "session-" + orv::get_md5(value) + ".state";
  }
  std::string path(const std::string& name) const { return env_.base() + "state/" + name; }

  // Loads with the console captured.
  StateMaps load(const orv::RefType& ref, std::string& console) {
    // The captured text must be copied out before this object goes, on the normal path and on the
    // throwing one alike.
    ConsoleCapture capture;
    try {
      StateMaps maps = ensure_state_loaded(ref);
      console = capture.text();
      return maps;
    } catch (...) {
      // Filling console before the rethrow lets a test wrap the call in EXPECT_THROW and still
      // check what was printed up to the failure.
      console = capture.text();
      throw;
    }
  }

  TempEnv env_;
  FakeGame game_;
};

TEST_F(StateLoading, FirstRequestOfANewSessionRetrievesEverything) {
  game_.serve("/charpane.php", pane("Hero"));
  game_.serve("/charsheet.php", sheet());
  auto ref = record();
  std::string console;
  StateMaps maps = load(ref, console);
  EXPECT_EQ(console,
            "State file " + session_file() + " does not already exist.\n"
            "Retrieving session data...\n"
            "retrieved name=Hero\n"
            "Retrieving day data...\n"
            "State file daymap-Hero-900-1700000000.state does not already exist.\n"
            "retrieved asc=3 sign=Just \"Wombat\" day=5\n"
            "State file char-Hero.state does not already exist.\n"
            "State file ascension-Hero-3.state does not already exist.\n"
            "State file day-Hero-3-5.state does not already exist.\n");
  // Only the session map gets entries. The character, ascension and day maps stay empty because
  // their files were reported missing.
  StateMaps expected;
  expected.session = {{"character", "Hero"}, {"pwd", "0123abcd"}, {"ascension number", "3"}, {"day", "5"}};
  EXPECT_EQ(maps, expected);
  // The session pane, the password hash and the day retrieval each read the pane.
  EXPECT_EQ(game_.hits(), (std::map<std::string, int>{{"/charpane.php", 3}, {"/charsheet.php", 1}}));
  EXPECT_EQ(read_file(path("daymap-Hero-900-1700000000.state")),
            "fromList [(\"ascension number\",\"3\"),(\"day\",\"5\")]\n");
  EXPECT_FALSE(std::filesystem::exists(path(session_file()))) << "loading writes no session file";

  // After the request saves, the next request of the session reads files only.
  ref.state->set(maps);
  // The save is given only the record, so the maps had to be put into its cell first.
  save_state_files(ref);
  // The new record has an empty cell, so equal maps here can only have come from the files. The
  // empty console shows that none of them was reported missing.
  StateMaps again = load(record(), console);
  EXPECT_EQ(console, "");
  EXPECT_EQ(again, expected);
  EXPECT_EQ(game_.hits(), (std::map<std::string, int>{{"/charpane.php", 3}, {"/charsheet.php", 1}}));
}

TEST_F(StateLoading, NewSessionOnTheSameDayUsesTheDayCache) {
  game_.serve("/charpane.php", pane("Hero"));
  game_.serve("/charsheet.php", sheet());
  std::string console;
  load(record("PHPSESSID=first"), console);
  // Written between the two loads under the name that the first one derived: Hero, ascension 3,
  // day 5. The second session must pick it up although it never saw the sheet.
  write_file(path("day-Hero-3-5.state"), "fromList [(\"fight.x\",\"1\")]\n");

  StateMaps maps = load(record("PHPSESSID=second"), console);
  // Compared with a first load, the line about the missing day cache, the "retrieved asc" line and
  // the one about the day file are gone.
  EXPECT_EQ(console,
            "State file " + session_file("second") + " does not already exist.\n"
            "Retrieving session data...\n"
            "retrieved name=Hero\n"
            "Retrieving day data...\n"
            "State file char-Hero.state does not already exist.\n"
            "State file ascension-Hero-3.state does not already exist.\n");
  EXPECT_EQ(maps.day, (StateMap{{"fight.x", "1"}}));
  // Each new session reads the pane three times, which makes 6, while the sheet was needed once
  // for both.
  EXPECT_EQ(game_.hits(), (std::map<std::string, int>{{"/charpane.php", 6}, {"/charsheet.php", 1}}));
}

TEST_F(StateLoading, ChangedRolloverReadsTheSheetIntoANewDayCache) {
  game_.serve("/charpane.php", pane("Hero"));
  game_.serve("/charsheet.php", sheet());
  std::string console;
  load(record("PHPSESSID=first"), console);
  // The rollover is 86,400 higher, so the cache file name changes although the turns still give
  // 900.
  game_.serve("/charpane.php", pane("Hero", "1700086400"));
  // Leaving out the sign makes this sheet differ from the first, so "sign=Nothing" below proves
  // that it was read anew.
  game_.serve("/charsheet.php", sheet(false));
  load(record("PHPSESSID=second"), console);
  EXPECT_NE(console.find("State file daymap-Hero-900-1700086400.state does not already exist.\n"
                         "retrieved asc=3 sign=Nothing day=5\n"),
            std::string::npos)
      << console;
  EXPECT_TRUE(std::filesystem::exists(path("daymap-Hero-900-1700000000.state")));
  EXPECT_TRUE(std::filesystem::exists(path("daymap-Hero-900-1700086400.state")));
  EXPECT_EQ(game_.hits().at("/charsheet.php"), 2);
}

TEST_F(StateLoading, SessionFileDecidesWhichRetrievalsRun) {
  struct Case {
    const char* what;
    std::string sessionFile;
    StateMap session;    // given back
    StateMap ascension;  // given back
    // The count follows from what the file lacks: 0 with character and day known, 1 when only the
    // day must be retrieved, 3 when the character is missing too.
    int paneReads;
  };
  const StateMap retrieved = {{"character", "Hero"}, {"pwd", "0123abcd"}, {"ascension number", "3"}, {"day", "5"}};
  const Case cases[] = {
      {"known character and day",
       "fromList [(\"character\",\"Old\"),(\"day\",\"2\"),(\"ascension number\",\"007\")]",
       {{"character", "Old"}, {"day", "2"}, {"ascension number", "007"}}, {{"a", "7"}}, 0},
      {"character without day", "fromList [(\"character\",\"Old\"),(\"x\",\"y\")]",
       {{"character", "Old"}, {"x", "y"}, {"ascension number", "3"}, {"day", "5"}}, {}, 1},
      {"no character: other keys dropped", "fromList [(\"day\",\"9\"),(\"x\",\"y\")]", retrieved, {}, 3},
      {"emptied by a reset", "fromList []", retrieved, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier cases leave a day cache behind, which would spare later ones the sheet. A new
    // directory and a new game let every case start from its own session file.
    TempEnv fresh;
    std::filesystem::create_directories(fresh.base() + "state");
    FakeGame game;
    game.serve("/charpane.php", pane("Hero"));
    game.serve("/charsheet.php", sheet());
    write_file(fresh.base() + "state/" + session_file(), c.sessionFile);
    // Present in every case but read only in the first, where character "Old" and the ascension
    // number "007" form exactly this name. The number is kept as text; turned into 7 it would miss
    // the file.
    write_file(fresh.base() + "state/ascension-Old-007.state", "fromList [(\"a\",\"7\")]");
    orv::RefType ref = game.record();
    ref.connection.cookie = "PHPSESSID=s1";
    std::string console;
    StateMaps maps = load(ref, console);
    EXPECT_EQ(maps.session, c.session);
    EXPECT_EQ(maps.ascension, c.ascension);
    EXPECT_EQ(console.find(session_file() + " does not"), std::string::npos);
    auto hits = game.hits();
    // Indexing gives 0 for a path that was not requested, which the first case needs; at() would
    // throw there.
    EXPECT_EQ(hits["/charpane.php"], c.paneReads);
  }
}

TEST_F(StateLoading, FailuresGiveNoStateAndLeaveFilesAlone) {
  game_.serve("/charpane.php", pane("Hero"));
  game_.serve("/charsheet.php", sheet());
  std::string console;

  EXPECT_THROW(load(record("other=1"), console), orv::UserError);
  EXPECT_TRUE(game_.hits().empty()) << "no session id: nothing is fetched";

  // The carriage return makes the difference: other tests load lists that end in a plain line feed
  // or in nothing.
  const std::string corrupt = "fromList [(\"character\",\"Hero\")]\r\n";
  write_file(path("char-Hero.state"), corrupt);
  EXPECT_ANY_THROW(load(record(), console));
  EXPECT_EQ(read_file(path("char-Hero.state")), corrupt);

  write_file(path(session_file("s2")), "fromList [(\"character\",\"Hero\"),(\"day\",\"1\")]");
  EXPECT_THROW(load(record("PHPSESSID=s2"), console), orv::UserError) << "no ascension number";

  // Session s3 has no file of its own, so its load comes to the day cache, which here holds a day
  // but no ascension number.
  write_file(path("daymap-Hero-900-1700000000.state"), "fromList [(\"day\",\"4\")]");
  EXPECT_THROW(load(record("PHPSESSID=s3"), console), orv::UserError) << "day cache without ascension number";
}

TEST_F(StateLoading, SheetWithoutReadableDaysPrintsNoPartOfTheRetrievedLine) {
  game_.serve("/charpane.php", pane("Hero"));
  game_.serve("/charsheet.php", "<table><tr><td align=right>Days Played (total):</td><td><b>9</b></td></tr></table>");
  std::string console;
  EXPECT_THROW(load(record(), console), orv::UserError);
  // The output has to stop right after the line about the missing cache; a half-built "retrieved
  // asc" line must not appear. No cache file may be written either, or a later load would take it
  // for a good one.
  EXPECT_TRUE(console.ends_with("State file daymap-Hero-900-1700000000.state does not already exist.\n")) << console;
  EXPECT_FALSE(std::filesystem::exists(path("daymap-Hero-900-1700000000.state")));
}

TEST_F(StateLoading, PaneWithoutANameFailsTheLoad) {
  game_.serve("/charpane.php", "<html>var pwdhash = \"ab\";</html>");
  std::string console;
  EXPECT_THROW(load(record(), console), orv::UserError);
  EXPECT_NE(console.find("retrieved name=?\n"), std::string::npos);
  EXPECT_EQ(console.find("Retrieving day data"), std::string::npos);
  // An empty directory shows that the failed load wrote no file at all, not even a day cache.
  EXPECT_TRUE(std::filesystem::is_empty(env_.base() + "state"));
}

// A name from the game writes no console line of its own, whatever bytes it holds.
TEST_F(StateLoading, ControlBytesOfTheRetrievedNameAreEscaped) {
  struct Case {
    std::string name;
    std::string shown;
  };
  // In the fourth case "\&" separates \SO from the H, because "\SOH" is how byte 1 is shown. That
  // string needs its explicit length of 3, since a plain literal would end at the zero byte.
  // Quotes, backslashes and bytes above 127 pass unchanged.
  const Case cases[] = {
      {"line1\nFAKE LINE", "line1\\nFAKE LINE"},
      {"a\rb\x1b[2Jc\td", "a\\rb\\ESC[2Jc\\td"},
      {"x\x7fy\x01", "x\\DELy\\SOH"},
      {std::string("\x0eH\0", 3), "\\SO\\&H\\NUL"},
      {"Hero \"the\" \\ \xc3\xa9", "Hero \"the\" \\ \xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    game_.serve("/charpane.php", pane(c.name));
    std::string console;
    try {
      load(record(), console);
    } catch (const std::exception&) {
      // A name that no file may be named by fails the load; its line came first.
    }
    // The line feed in front of the text proves that the entry starts a line, and the one behind
    // it that the name did not break it.
    EXPECT_NE(console.find("\nretrieved name=" + c.shown + "\n"), std::string::npos) << console;
  }
}

TEST_F(StateLoading, LoginPageInsteadOfThePaneFailsTheLoad) {
  game_.redirect_to_login("/charpane.php");
  std::string console;
  EXPECT_THROW(load(record(), console), orv::ConnectionException);
}

TEST(ConnectionCharname, GivesTheConnectionsNameOrFails) {
  orv::RefType ref;
  EXPECT_THROW(get_connection_charname(ref), orv::UserError);
  ref.connection.characterName = "Some One";
  EXPECT_EQ(get_connection_charname(ref), "Some One");
}

}  // namespace
}  // namespace velmora::state
