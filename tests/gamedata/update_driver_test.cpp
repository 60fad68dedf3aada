/*
 * Checks when update_data_files runs and what it leaves behind. Two stamp files decide:
 * "last_update" tells whether the data is old enough, and "last_attempt" holds off a retry after a
 * recent try. A run that is due prints its age line, writes the attempt stamp, downloads source
 * after source, and ends by writing either a new stamp or the word "failed" into "last_update".
 * Most tests pass a fixed time, so ages are exact, and then compare the console, the cache files
 * and the requests the fake servers saw.
 */
#include "gamedata/update_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "data_sources.h"
#include "gamedata/choice_spoilers.h"
#include "gamedata/recipes.h"
#include "orv/types.h"
#include "orv/version.h"

namespace velmora::gamedata::test {
namespace {

// Picoseconds in one second, so kPico / 2 is half a second.
constexpr std::int64_t kPico = 1'000'000'000'000;
// A fixed "now" with a fraction, so that ages and stamps show one.
constexpr UtcTime kNow{1'800'000'000, kPico / 2};

// Both parts are subtracted from kNow, and the fraction counts upwards even when the seconds are
// negative. ago(86399, kPico / 2) is 86399.5 s back; ago(-30, kPico / 2) is -29.5 s back, thus
// 29.5 s in the future.
UtcTime ago(std::int64_t seconds, std::int64_t picoseconds = 0) {
  return difference(kNow, Seconds{seconds, picoseconds});
}

std::string stamp(UtcTime time, const std::string& identification = orv::user_agent_string) {
  return show_update_stamp({identification, time});
}

class UpdateDriver : public DataSources {
 protected:
  std::string run(UtcTime now = kNow) {
    return console([&] { update_data_files(settings_, now); });
  }
};

TEST_F(UpdateDriver, StampsDecideWhetherAnUpdateRuns) {
  struct Case {
    const char* what;
    std::optional<std::string> last_update;
    std::optional<std::string> last_attempt;
    std::optional<std::string> age;  // nothing: the run does nothing at all
  };
  // The limits belong to the side that runs: an update 86400 s old is due and one of 86399.5 s is
  // not; an attempt 7200 s old no longer blocks. A stamp of another release or from the future
  // holds nothing off. "failed", "garbage" or a stamp with a line feed after it cannot be read and
  // counts as no stamp, hence "Nothing".
  const Case cases[] = {
      {"first run", std::nullopt, std::nullopt, "Nothing"},
      {"updated an hour ago", stamp(ago(3600)), std::nullopt, std::nullopt},
      {"updated just under a day ago", stamp(ago(86399, kPico / 2)), std::nullopt, std::nullopt},
      {"exactly a day ago", stamp(ago(86400)), std::nullopt, "Just 86400s"},
      {"due, but attempted an hour ago", stamp(ago(90000)), stamp(ago(3600)), std::nullopt},
      {"due, attempted exactly two hours ago", stamp(ago(90000)), stamp(ago(7200)), "Just 90000s"},
      {"another release a minute ago", stamp(ago(60), "velmora/0.0-old"), std::nullopt, "Just 60s"},
      {"failed, attempt 7300 s ago", "failed", stamp(ago(7300)), "Nothing"},
      {"failed, attempt of another release", "failed", stamp(ago(60), "velmora/0.0-old"), "Nothing"},
      {"stamp with a line feed after it", stamp(ago(60)) + "\n", std::nullopt, "Nothing"},
      {"clock went back", stamp(ago(-30, kPico / 2)), std::nullopt, "Just -29.5s"},
      {"failed, attempt in the future", "failed", stamp(ago(-3600)), "Nothing"},
      {"unreadable attempt", "failed", "garbage", "Nothing"},
  };
  serve_good_sources();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case that runs leaves both stamps and the items behind, and these would decide the next
    // case.
    std::filesystem::remove("cache/data/last_update");
    std::filesystem::remove("cache/data/last_attempt");
    std::filesystem::remove("cache/data/items");
    if (c.last_update) write_file("cache/data/last_update", *c.last_update);
    if (c.last_attempt) write_file("cache/data/last_attempt", *c.last_attempt);
    mirror_.clear_requests();

    // This has to be asked before the run, which rewrites the stamps it looks at.
    EXPECT_EQ(data_update_due(kNow), c.age.has_value());
    std::string out = run();

    // A run that is not due must leave no trace: no line, no request, no new file, and the stamps
    // as they were, so that a skipped run does not push the next attempt further away.
    if (!c.age) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(mirror_.requests().size(), 0u);
      EXPECT_FALSE(cached("items"));
      EXPECT_EQ(cached("last_update"), c.last_update.has_value());
      if (c.last_update) {
        EXPECT_EQ(cache("last_update"), *c.last_update);
      }
      EXPECT_EQ(cached("last_attempt"), c.last_attempt.has_value());
      if (c.last_attempt) {
        EXPECT_EQ(cache("last_attempt"), *c.last_attempt);
      }
      continue;
    }
    EXPECT_EQ(out, "Updating data files... [" + *c.age + "]\nData files updated.\n");
    EXPECT_EQ(cache("last_attempt"), stamp(kNow));
    EXPECT_EQ(cache("last_update"), stamp(kNow));
    EXPECT_TRUE(cached("items"));
  }
}

TEST_F(UpdateDriver, AFreshStampHoldsTheNextRunsOff) {
  serve_good_sources();
  EXPECT_EQ(run(), "Updating data files... [Nothing]\nData files updated.\n");
  std::size_t downloads = mirror_.requests().size();
  // One download for each of the seven files in serve_good_sources.
  EXPECT_EQ(downloads, 7u);
  // kNow has a fraction of half a second and this time has none, so the stamp is 3599.5 s old,
  // well within the day.
  EXPECT_EQ(run(UtcTime{kNow.seconds + 3600, 0}), "");
  EXPECT_EQ(mirror_.requests().size(), downloads);
}

TEST_F(UpdateDriver, AFailingUpdaterEndsTheSequenceAndIsRecorded) {
  serve_good_sources();
  // The recipes fail at both addresses; the semirares and later files stay.
  mirror_.on("GET", std::string(kMirrorPath) + "concoctions.txt", FakeResponse::status(500, "Oops", "oops"));
  write_file("cache/data/semirares", "old semirares");
  write_file("cache/data/last_update", stamp(ago(100000)));

  std::string out = run();

  // The origin has no such file, so its 404 is the failure that ends the run, after the mirror's
  // 500 has been printed.
  std::string origin = data_origin_address(settings_, "concoctions.txt");
  EXPECT_EQ(out, "Updating data files... [Just 100000s]\n"
                 "load_data_file exception: user error (download of " +
                     mirror_address(settings_, "concoctions.txt") +
                     " answered with status 500)\n"
                     "Failed to update data files: user error (download of " +
                     origin + " answered with status 404)\n");
  EXPECT_EQ(cache("last_update"), "failed");
  EXPECT_EQ(cache("last_attempt"), stamp(kNow));
  // Files written before the failure stay; nothing is rolled back. The updaters after the recipes
  // are not started, so the old semirares remain and the script is not requested.
  EXPECT_TRUE(cached("items"));
  EXPECT_FALSE(cached("recipes"));
  EXPECT_EQ(cache("semirares"), "old semirares");
  EXPECT_EQ(mirror_.hits(std::string(kMirrorPath) + "68727.user.js"), 0);

  // The attempt gate holds the retry off for two hours, then lets it run.
  EXPECT_EQ(run(UtcTime{kNow.seconds + 7199, kNow.picoseconds}), "");
  mirror_file("concoctions.txt", "head\n");
  // "failed" in "last_update" makes the run due at once, so the attempt stamp alone holds it off:
  // at 7199 s it does, at 7200 s it does not. The age shows as "Nothing" because "failed" holds no
  // time.
  EXPECT_EQ(run(UtcTime{kNow.seconds + 7200, kNow.picoseconds}),
            "Updating data files... [Nothing]\nData files updated.\n");
  EXPECT_EQ(cache("semirares"), "[\"All The Rave\"]");
}

// A download cut short at both addresses fails its updater like a broken
// connection: the cached table stays as it was, the update is recorded as failed.
TEST_F(UpdateDriver, DownloadsCutShortLeaveTheCachedTables) {
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
  const struct {
    const char* file;
    std::string mirror_path;
    std::string origin_path;
  } cases[] = {
      {kRecipesFile, std::string(kMirrorPath) + "concoctions.txt", kOriginDataPath + "concoctions.txt"},
      {kChoiceSpoilersFile, std::string(kMirrorPath) + kChoiceSpoilersScript,
       std::string(kUserScriptPath) + kChoiceSpoilersScript},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Serving the good sources again repairs the mirror file that the case before has cut. The
    // origin's copy stays cut, but is not asked for while the mirror answers.
    serve_good_sources();
    mirror_.on("GET", c.mirror_path, FakeResponse::raw_bytes(cut));
    origin_.on("GET", c.origin_path, FakeResponse::raw_bytes(cut));
    write_file("cache/data/" + std::string(c.file), "[\"old\"]");
    write_file("cache/data/last_update", stamp(ago(100000)));
    // The case before stamped its attempt with the same kNow, which would hold this run off.
    std::filesystem::remove("cache/data/last_attempt");

    std::string out = run();

    EXPECT_EQ(cache(c.file), "[\"old\"]");
    EXPECT_EQ(cache("last_update"), "failed");
    std::vector<std::string> failed = lines_beginning(out, "Failed to update data files: ");
    ASSERT_EQ(failed.size(), 1u) << out;
    // The recorded failure is the one from the origin; the mirror's went into a line of
    // load_data_file.
    EXPECT_EQ(failed[0], R"(Failed to update data files: user error (simpleHTTP [Left (ErrorMisc "read: response body cut short")]))");
  }
}

TEST_F(UpdateDriver, PlaceholderAddressesFailTheUpdateAndStartUpGoesOn) {
  Settings placeholders = Settings::defaults();
  std::string out = console([&] { update_data_files(placeholders, kNow); });
  std::vector<std::string> lines = velmora::testing::lines_of(out);
  // The lines are indexed below, so a wrong number of them has to end the test here.
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0], "Updating data files... [Nothing]");
  EXPECT_EQ(lines[1], "load_data_file exception: user error (no download from " +
                          mirror_address(placeholders, "itemdescs.txt") +
                          ": its host is a placeholder under \".invalid\"; set the address in the environment)");
  // Both addresses of the first source are refused, and the update gives up there without an
  // exception reaching its caller.
  EXPECT_EQ(lines[2], "Failed to update data files: user error (no download from " +
                          data_origin_address(placeholders, "itemdescs.txt") +
                          ": its host is a placeholder under \".invalid\"; set the address in the environment)");
  EXPECT_EQ(cache("last_update"), "failed");
}

TEST_F(UpdateDriver, MirrorAndOriginBothUnreachable) {
  FakeGameServer closed;
  settings_.siteUrl = closed.base_uri();
  settings_.dataOrigin = closed.base_uri() + "/data/";
  // Both addresses are read before the server stops, so they name a real port on which nobody
  // answers any more.
  closed.stop();
  std::string out = run();
  EXPECT_EQ(out.rfind("Updating data files... [Nothing]\nsimpleHTTP: ", 0), 0u) << out;
  // The client prints a line for the mirror and one for the origin, whereas load_data_file prints
  // one for the mirror alone.
  EXPECT_EQ(lines_beginning(out, "simpleHTTP: ").size(), 2u) << out;
  EXPECT_EQ(lines_beginning(out, "load_data_file exception: user error (simpleHTTP [").size(), 1u) << out;
  std::vector<std::string> failed = lines_beginning(out, "Failed to update data files: ");
  ASSERT_EQ(failed.size(), 1u) << out;
  EXPECT_EQ(failed[0].rfind("Failed to update data files: user error (simpleHTTP [", 0), 0u);
  EXPECT_EQ(cache("last_update"), "failed");
}

TEST_F(UpdateDriver, WithoutTheCacheFolderTheAttemptStampFailsToTheCaller) {
  std::filesystem::remove_all("cache");
  serve_good_sources();
  // Failed downloads are caught and recorded, but a stamp that cannot be written is thrown to the
  // caller. It is written after the first line is printed and before the first request, which is
  // why that line appears and the mirror sees nothing.
  std::string out = console([&] { EXPECT_THROW(update_data_files(settings_, kNow), orv::UserError); });
  EXPECT_EQ(out, "Updating data files... [Nothing]\n");
  EXPECT_EQ(mirror_.requests().size(), 0u);
}

// A second run while one is under way returns at once, even one whose own clock
// would let it past the attempt gate.
TEST_F(UpdateDriver, OneUpdateAtATimeInTheProcess) {
  serve_good_sources();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler keeps the first run inside its first download until the test releases it. The wait
  // ends after ten seconds anyway, so a test that goes wrong does not hang for ever.
  mirror_.on("GET", std::string(kMirrorPath) + "itemdescs.txt", [released](const velmora::testing::RecordedRequest&) {
    released.wait_for(std::chrono::seconds(10));
    return FakeResponse::ok("ids\n1\td\tp\tOrcish Frat House blueprints\n");
  });

  velmora::testing::ConsoleCapture capture;
  std::thread first([&] { update_data_files(settings_, kNow); });
  // From here on the first run is known to be under way. Keep to EXPECT until the join: an ASSERT
  // would leave the function with the thread still joinable, and its destructor would then end the
  // whole process.
  EXPECT_TRUE(mirror_.wait_for_requests(1));
  // Three hours is past the two-hour limit of the attempt stamp, and "last_update" does not exist
  // yet, so the stamps would let this run start; what stops it is the update already running in
  // the process.
  update_data_files(settings_, UtcTime{kNow.seconds + 3 * 3600, 0});
  EXPECT_EQ(mirror_.hits(std::string(kMirrorPath) + "itemdescs.txt"), 1);
  release.set_value();
  first.join();
  EXPECT_EQ(capture.text(), "Updating data files... [Nothing]\nData files updated.\n");
  EXPECT_EQ(mirror_.hits(std::string(kMirrorPath) + "itemdescs.txt"), 1);
  EXPECT_EQ(cache("last_update"), stamp(kNow));
}

TEST_F(UpdateDriver, RealClockStampIsNotDueRightAfter) {
  serve_good_sources();
  console([&] { update_data_files(settings_); });
  std::optional<UpdateStamp> written = read_update_stamp(cache("last_update"));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->identification, orv::user_agent_string);
  // The stamp now comes from the real clock, so a range is checked instead of an exact age.
  Seconds age = difference(utc_now(), written->time);
  EXPECT_GE(age.seconds, 0);
  EXPECT_LT(age.seconds, 60);
  EXPECT_EQ(console([&] { update_data_files(settings_); }), "");
}

}  // namespace
}  // namespace velmora::gamedata::test
