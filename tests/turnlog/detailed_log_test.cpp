/*
 * Checks the detailed log from the call down to the bytes on disk: how a page load is rendered,
 * masked, queued and written, how a snapshot is taken before it, and how log times are written and
 * read. log_page_load picks the file and raises its errors during the call, but the file is
 * written when the queue is drained. The fixture starts no writer thread, so a test chooses that
 * moment itself, mostly through helpers that drain first and then read. Records are also read back
 * with the log's own reader, which holds writer and reader to one format.
 */
#include "turnlog/detailed_log.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orv/masking.h"
#include "orv/md5.h"
#include "orv/uri.h"
#include "orv/value_text.h"
#include "platform/logging.h"
#include "support/file_size_limit.h"
#include "support/temp_env.h"
#include "turnlog/turn_log_reader.h"
#include "turnlog_support.h"

namespace velmora::turnlog {
namespace {

using testing::lines_of;
using testing::read_file;

// The session map's two entries make up the log's name: Ann and 3 give Ann-3-detailed.txt. The
// keys are listed here out of order, while the record shows them sorted, "ascension number" first.
orv::StateMaps ann_maps(const std::string& ascension = "3") {
  orv::StateMaps maps;
  maps.session = {{"character", "Ann"}, {"ascension number", ascension}};
  maps.day = {{"fight.round", "2"}};
  return maps;
}

// The fraction is kept as text, so "25" is written as .25. The last field is the offset in
// minutes, 60 for CET; the record shows the local clock time and the zone's name, not the offset.
const ZonedTime kTime{2011, 3, 4, 5, 6, 7, "25", "CET", 60};

class DetailedLog : public ::testing::Test {
 protected:
  // The value after PHPSESSID= is what the record's session id is made from, as an MD5 digest;
  // passing no cookie makes that part Nothing. Passing no maps stands for a session whose state is
  // not known.
  orv::RefType record(std::optional<orv::StateMaps> maps, std::optional<std::string> cookie = "PHPSESSID=abc123") {
    orv::RefType ref = orv::logging_only_record(chan_);
    ref.connection.cookie = std::move(cookie);
    // The state sits in a cell, so a test can change it between two page loads while using the
    // same record.
    ref.state = orv::make_cell<std::optional<orv::StateMaps>>(std::move(maps));
    return ref;
  }
  std::string log_path(const std::string& name) const { return env_.base() + "logs/detailed/" + name; }
  std::string written(const std::string& name) {
    // Records wait in the queue until this call, so reading the file first would miss those just
    // logged.
    platform::drain_log_queue(chan_);
    return read_file(log_path(name));
  }
  // The timing log lies in the working directory, not under VELMORA_DIRECTORY where the detailed
  // logs are.
  std::vector<std::string> timing_lines() {
    platform::drain_log_queue(chan_);
    return lines_of(read_file(env_.dir() + "/" + platform::kTimingLogFile));
  }

  testing::TempEnv env_;
  orv::LogChan chan_ = std::make_shared<orv::LogQueue>();
};

// The state as the record shows it, once escaped as a value inside the record.
const std::string kStateInRecord =
    R"(Just (fromList [],fromList [(\"ascension number\",\"3\"),(\"character\",\"Ann\")],)"
    R"(fromList [],fromList [],fromList [(\"fight.round\",\"2\")]))";

TEST_F(DetailedLog, PageLoadRecordHasTheExactBytes) {
  struct Case {
    const char* what;
    const char* requested;
    orv::OptParams parameters;
    // The request as the record must show it, with secrets masked and quotes escaped for their
    // place inside an outer string.
    std::string requested_in_record;
    std::string parameters_in_record;
  } cases[] = {
      {"GET", "/adventure.php?snarfblat=12", std::nullopt, "/adventure.php?snarfblat=12", "Nothing"},
      {"POST with secrets", "/inv_use.php?pwd=deadbeef&which=3",
       orv::Params{{"loginname", "Ann"}, {"password", "hunter2"}, {"pwd", "deadbeef"}},
       "/inv_use.php?pwd=********&which=3",
       R"(Just [(\"loginname\",\"Ann\"),(\"password\",\"********\"),(\"pwd\",\"********\")])"},
      {"POST without fields", "/choice.php", orv::Params{}, "/choice.php", "Just []"},
  };
  // Holds a quote, a line feed and a byte outside ASCII, because each is escaped twice: the byte
  // 0xe9 is 233 in decimal, so it becomes \233 in the first pass and \\233 in the record.
  const std::string page = "<p class=\"x\">Hi\nthere\xe9</p>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Records are appended, so the previous case's line would otherwise come before this one and
    // break the comparison.
    std::filesystem::remove(log_path("Ann-3-detailed.txt"));
    LogPre pre{kTime, R"({"t":1})", ann_maps()};
    // The requested and retrieved addresses differ, so a record that swapped them would fail.
    log_page_load(pre, orv::make_uri(c.requested), orv::make_uri("/fight.php"), c.parameters, page,
                  record(ann_maps()));

    // Type, status and page text are shown as strings twice, hence the triple backslashes; state,
    // addresses and parameters once. The session id is a pair of the cookie's digest and the
    // state. One piece uses the delimiter x because its text contains a parenthesis followed by a
    // quote, which would end a plain raw string early.
    std::string expected = R"([("time","2011-03-04 05:06:07.25 CET"),("type","\"page load\""),)"
                           R"(("status","\"{\\\"t\\\":1}\""),("state",")" + kStateInRecord + R"("),)" +
                           R"(("session id","(Just \")" + orv::get_md5("abc123") + R"(\",)" + kStateInRecord +
                           R"x()"),("requested url",")x" + c.requested_in_record + R"("),)" +
                           R"(("parameters",")" + c.parameters_in_record + R"("),("retrieved url","/fight.php"),)" +
                           R"(("page text","\"<p class=\\\"x\\\">Hi\\nthere\\233</p>\"")])" + "\n";
    std::string bytes = written("Ann-3-detailed.txt");
    EXPECT_EQ(bytes, expected);

    // The line read as value text gives the page's value text, which gives the page.
    auto pairs = parse_log_line(1, bytes.substr(0, bytes.size() - 1));
    EXPECT_EQ(pairs.back().first, "page text");
    EXPECT_EQ(orv::vt::read_string(pairs.back().second), page);
  }
  // The debug log gathers output from all the cases, so one look after the loop covers the
  // password sent in the second.
  EXPECT_EQ(read_file(env_.dir() + "/" + platform::kDebugLogFile).find("hunter2"), std::string::npos);
}

// The page stands in the record as the value text of its value text, whatever
// bytes it holds, and reads back as itself.
TEST_F(DetailedLog, APageOfAnyBytesIsItsValueTextShownAgain) {
  // Several pages put a digit right after an escaped byte: 0xa9 is 169, and with the 5 behind it
  // must not read back as 1695. The literals are split so that C++ does not run them together
  // either. The length 11 covers the ten bytes written out plus the literal's closing NUL, so that
  // page has a NUL at both ends.
  const std::string pages[] = {"",
                               "plain",
                               "\"quoted\" and \\back\\slashed\\",
                               std::string("\0" "1\x01" "2\x0e" "H\x7f\t\r\n", 11),
                               "caf\xc3\xa9" "5 \xe9" "1\xff",
                               "\\\"\\\\\"\""};
  for (const std::string& page : pages) {
    SCOPED_TRACE(orv::vt::show_string(page));
    std::filesystem::remove(log_path("Ann-3-detailed.txt"));
    LogPre pre{kTime, "{}", ann_maps()};
    log_page_load(pre, orv::make_uri("/main.php"), orv::make_uri("/main.php"), std::nullopt, page,
                  record(ann_maps()));
    std::string bytes = written("Ann-3-detailed.txt");
    std::string tail = ",(\"page text\"," + orv::vt::show_string(orv::vt::show_string(page)) + ")]\n";
    // Stops here if the record is too short; the unsigned subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
    auto pairs = parse_log_line(1, bytes.substr(0, bytes.size() - 1));
    EXPECT_EQ(orv::vt::read_string(pairs.back().second), page);
  }
}

// A request's own secret values are masked in its record before it is rendered:
// whatever they are (a key of the status, the record's own punctuation), the
// record reads back whole, and the next request's record shows them again. The
// session's secrets are masked in both.
TEST_F(DetailedLog, ARequestsValuesMaskOnlyItsOwnRecordAndLeaveItsStructure) {
  orv::SessionSecrets session;
  session.set_pwd_hash("feedface0123");
  const std::string status =
      R"({"status":{"turnsthisrun":"300","pwd":"feedface0123","lastadv":{"id":"1","name":"The Cave",)"
      R"("link":"adventure.php?snarfblat=1"}}})";
  // Contains the punctuation that separates two pairs of a record. Masking the finished line
  // instead of the separate values would also replace real separators, and the line could no
  // longer be parsed.
  const std::string page = "<b>lastadv</b> \"),(\"type feedface0123 turnsthisrun";
  {
    // This scope closes before the queue is drained further down, yet the first record must still
    // come out masked. The request's secrets therefore have to be applied during log_page_load,
    // not at writing time.
    orv::RequestSecretsScope request(std::make_shared<const orv::SecretSet>(
        std::vector<std::string>{"lastadv", "\"),(\"type", "turnsthisrun", "feedface0123"}));
    log_page_load(LogPre{kTime, status, ann_maps()}, orv::make_uri("/main.php?pwd=lastadv&q=turnsthisrun"),
                  orv::make_uri("/main.php"), orv::Params{{"x", "turnsthisrun"}}, page, record(ann_maps()));
  }
  log_page_load(LogPre{kTime, status, ann_maps()}, orv::make_uri("/main.php?q=turnsthisrun"),
                orv::make_uri("/main.php"), std::nullopt, page, record(ann_maps()));

  std::vector<std::string> lines = lines_of(written("Ann-3-detailed.txt"));
  ASSERT_EQ(lines.size(), 2u);
  struct Shown {
    std::string page, requested, parameters;
  };
  // With the request's secrets all four words of the page are masked; without them only the
  // session's hash is. The parameter x is masked for its value, as its name is no secret.
  const Shown shown[] = {
      {"<b>********</b> ******** ******** ********", "/main.php?pwd=********&q=********", R"(Just [("x","********")])"},
      {"<b>lastadv</b> \"),(\"type ******** turnsthisrun", "/main.php?q=turnsthisrun", "Nothing"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i].find("feedface0123"), std::string::npos);
    std::optional<LogTurnRecord> turn = read_log_turn(1, lines[i]);
    ASSERT_TRUE(turn);
    // "lastadv" is a secret of the first request and also a key of the status. The link is found
    // only if that key survived the masking.
    EXPECT_EQ(turn->lastAdventure.second, "adventure.php?snarfblat=1");
    std::map<std::string, std::string> pairs;
    for (auto& [key, value] : parse_log_line(1, lines[i])) pairs.emplace(key, value);
    // parse_log_line removes one level of escaping. The page has a second level and needs
    // read_string; the address and parameters are compared as they stand.
    EXPECT_EQ(orv::vt::read_string(pairs["page text"]), shown[i].page);
    EXPECT_EQ(pairs["requested url"], shown[i].requested);
    EXPECT_EQ(pairs["parameters"], shown[i].parameters);
    EXPECT_NE(pairs["status"].find(R"(\"turnsthisrun\":\"300\")"), std::string::npos);
  }
}

TEST_F(DetailedLog, WithoutStateNothingIsWrittenButTheTimingLineIs) {
  LogPre pre{kTime, "{}", std::nullopt};
  log_page_load(pre, orv::make_uri("/main.php"), orv::make_uri("/main.php"), std::nullopt, "page", record(std::nullopt));
  auto timing = timing_lines();
  ASSERT_EQ(timing.size(), 1u);
  EXPECT_TRUE(timing[0].ends_with("ms] log turn data: /main.php")) << timing[0];
  // Not even the folder is created when there is no state to name a file after.
  EXPECT_FALSE(std::filesystem::exists(env_.base() + "logs/detailed"));
}

// The names become part of a path, so one that is missing or contains a slash is refused. The
// error comes from the call itself, before anything is queued.
TEST_F(DetailedLog, SessionWithoutUsableNamesRaisesAndWritesNothing) {
  struct Case {
    const char* what;
    orv::StringMap session;
  } cases[] = {
      {"no character", {{"ascension number", "3"}}},
      {"no ascension number", {{"character", "Ann"}}},
      {"character with a slash", {{"character", "../Ann"}, {"ascension number", "3"}}},
      {"ascension with a slash", {{"character", "Ann"}, {"ascension number", "3/4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    orv::StateMaps maps;
    maps.session = c.session;
    LogPre pre{kTime, "{}", maps};
    EXPECT_THROW(log_page_load(pre, orv::make_uri("/main.php"), orv::make_uri("/main.php"), std::nullopt, "p",
                               record(maps)),
                 orv::UserError);
  }
  // Unlike a load without state, a refused one leaves no timing line. The helper also drains the
  // queue, so a write queued by mistake would show up in the checks below.
  EXPECT_TRUE(timing_lines().empty());
  EXPECT_TRUE(!std::filesystem::exists(env_.base() + "logs/detailed") ||
              std::filesystem::is_empty(env_.base() + "logs/detailed"));
  // Where "../Ann" would have led: one folder above logs/detailed.
  EXPECT_FALSE(std::filesystem::exists(env_.base() + "logs/Ann-3-detailed.txt"));
}

TEST_F(DetailedLog, RecordsGoToTheFileOfTheAscensionAtWritingTime) {
  auto ref = record(ann_maps("3"), std::nullopt);
  // The snapshot stays at ascension 3 for all three loads, so the change of file can come only
  // from the record's state.
  LogPre pre{kTime, "{}", ann_maps("3")};
  log_page_load(pre, orv::make_uri("/a.php"), orv::make_uri("/a.php"), std::nullopt, "one", ref);
  // The first record is still queued at this point and nevertheless ends up in the file for
  // ascension 3, because its file was chosen when it was logged.
  ref.state->set(ann_maps("4"));
  log_page_load(pre, orv::make_uri("/b.php"), orv::make_uri("/b.php"), std::nullopt, "two", ref);
  log_page_load(pre, orv::make_uri("/c.php"), orv::make_uri("/c.php"), std::nullopt, "three", ref);

  auto third = lines_of(written("Ann-3-detailed.txt"));
  auto fourth = lines_of(written("Ann-4-detailed.txt"));
  ASSERT_EQ(third.size(), 1u);
  ASSERT_EQ(fourth.size(), 2u);
  EXPECT_NE(fourth[0].find(R"(("requested url","/b.php"))"), std::string::npos);
  EXPECT_NE(fourth[1].find(R"(("requested url","/c.php"))"), std::string::npos);
  // Without a session cookie the session id is absent; the record is still written.
  EXPECT_NE(third[0].find(R"(("session id","(Nothing,Just (fromList [])"), std::string::npos) << third[0];

  platform::drain_log_queue(chan_);
  auto debug = lines_of(read_file(env_.dir() + "/" + platform::kDebugLogFile));
  EXPECT_EQ(std::count_if(debug.begin(), debug.end(),
                          [](const std::string& l) { return l.ends_with("] writing log: Ann-4-detailed.txt"); }),
            2);
}

// A write cut short (here by the file size limit) must not leave half a record
// that would break every later reading of the log.
TEST_F(DetailedLog, AFailedWriteLeavesTheLogAsItWas) {
  std::filesystem::create_directories(env_.base() + "logs/detailed");
  // The log is 3001 bytes long, so under the limit of 4096 at most 1095 more fit. The record holds
  // a page of 2000 bytes, so its write starts and then fails partway.
  std::string before(3000, 'x');
  before += '\n';
  testing::write_file(log_path("Ann-3-detailed.txt"), before);
  LogPre pre{kTime, "{}", ann_maps()};
  log_page_load(pre, orv::make_uri("/a.php"), orv::make_uri("/a.php"), std::nullopt, std::string(2000, 'p'),
                record(ann_maps()));

  test::Printed printed;
  {
    // The limit holds for every file of the process, so it surrounds just the drain and is lifted
    // before the checks.
    testing::FileSizeLimit limit(4096);
    printed = test::printed_by([&] { platform::drain_log_queue(chan_); });
  }

  EXPECT_EQ(read_file(log_path("Ann-3-detailed.txt")), before);
  // The failure is printed, not thrown: draining goes on to its end and the message names the log
  // concerned.
  bool reported = std::any_of(printed.lines.begin(), printed.lines.end(), [](const std::string& l) {
    return l.starts_with("writelog error: ") && l.find("Ann-3-detailed.txt") != std::string::npos;
  });
  EXPECT_TRUE(reported);
}

TEST_F(DetailedLog, SnapshotTakesStatusTimeAndState) {
  for (bool with_state : {true, false}) {
    SCOPED_TRACE(with_state ? "with state" : "without state");
    std::optional<orv::StateMaps> maps;
    if (with_state) maps = ann_maps();
    auto ref = record(maps);
    int status_reads = 0;
    ref.readstatus = [&](const orv::RefType&) {
      ++status_reads;
      return std::string(R"({"status":{}})");
    };
    LogPre pre = setup_turn_log_data(ref);
    EXPECT_EQ(status_reads, 1);
    EXPECT_EQ(pre.preStatus, R"({"status":{}})");
    EXPECT_EQ(pre.preState, maps);
    // The snapshot takes the current time, which has no fixed value to compare with; writing it
    // out and reading it back must give the same time instead.
    EXPECT_EQ(read_zoned_time(show_zoned_time(pre.preTime)), pre.preTime);
  }
  auto timing = timing_lines();
  ASSERT_EQ(timing.size(), 2u);
  for (const auto& line : timing) EXPECT_TRUE(line.ends_with("ms] setup turn log data")) << line;
}

TEST_F(DetailedLog, ASnapshotWhoseStatusFailsRaises) {
  auto ref = record(ann_maps());
  ref.readstatus = [](const orv::RefType&) -> std::string { throw orv::UserError("no status"); };
  EXPECT_THROW(setup_turn_log_data(ref), orv::UserError);
}

// One moment seen from four zones. POSIX zone strings count westward, so <+0530>-5:30 is ahead of
// UTC and 05:06:07 becomes 10:36:07. Trailing zeros of the fraction are dropped: 250000
// microseconds give .25, and 0 gives no fraction at all. The zone named -03 is written with four
// digits, as -0300.
TEST(LogTime, LocalTimesAreWrittenWithTheirZoneAndReadBack) {
  struct Case {
    const char* tz;
    long micros;
    const char* text;
  } cases[] = {
      {"UTC0", 0, "2011-03-04 05:06:07 UTC"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 250000, "2011-03-04 06:06:07.25 CET"},
      {"<+0530>-5:30", 123456, "2011-03-04 10:36:07.123456 +0530"},
      {"<-03>3", 1, "2011-03-04 02:06:07.000001 -0300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    test::ScopedTimeZone zone(c.tz);
    ZonedTime t = local_time_at(1299215167, c.micros);
    EXPECT_EQ(show_zoned_time(t), c.text);
    auto read = read_zoned_time(c.text);
    ASSERT_TRUE(read);
    EXPECT_EQ(show_zoned_time(*read), c.text);
    // Every one is the same moment.
    EXPECT_EQ(show_zoned_time(to_utc(t)).substr(0, 19), "2011-03-04 05:06:07");
  }
}

// A zone written as its abbreviation is converted by the machine's rules for
// that name at that local time; the hour a clock goes back is told apart by the
// name. A name the rules do not give that time is read as offset zero.
TEST(LogTime, AbbreviatedZonesAreConvertedByTheMachinesRules) {
  // In Berlin 02:30 came twice on 30 October 2011: as CEST it is 00:30 UTC, as CET 01:30. New York
  // is on EDT in July, so EST does not match there and 12:00 stays 12:00. The Europe and America
  // names need the system's time zone database; the CET-1CEST string carries its own rules.
  struct Case {
    const char* tz;
    const char* text;
    const char* utc;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2011-03-04 01:26:01 CET", "2011-03-04 00:26:01 UTC"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2011-03-04 00:30:00.5 CET", "2011-03-03 23:30:00.5 UTC"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2011-07-01 12:00:00 CEST", "2011-07-01 10:00:00 UTC"},
      {"Europe/Berlin", "2011-10-30 02:30:00 CEST", "2011-10-30 00:30:00 UTC"},
      {"Europe/Berlin", "2011-10-30 02:30:00 CET", "2011-10-30 01:30:00 UTC"},
      {"America/New_York", "2011-01-01 00:00:00 EST", "2011-01-01 05:00:00 UTC"},
      {"America/New_York", "2011-03-04 05:06:07 UTC", "2011-03-04 05:06:07 UTC"},
      {"America/New_York", "2011-07-01 12:00:00 EST", "2011-07-01 12:00:00 UTC"},  // not EST in July
      {"UTC0", "2011-03-04 01:26:01 CET", "2011-03-04 01:26:01 UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.text);
    test::ScopedTimeZone zone(c.tz);
    auto read = read_zoned_time(c.text);
    ASSERT_TRUE(read);
    // The text keeps its zone name even where the machine's rules do not know it.
    EXPECT_EQ(show_zoned_time(*read), c.text);
    EXPECT_EQ(show_zoned_time(to_utc(*read)), c.utc);
  }
}

// Among the faults are a missing zone, a trailing space, a one-digit month, 30 February, hour 24,
// a point without digits, an offset of two digits and a T between date and time.
TEST(LogTime, TextsThatAreNotTimesAreRefused) {
  for (const char* text : {"", "2011-03-04 05:06:07", "2011-03-04 05:06:07 UTC ", "2011-3-04 05:06:07 UTC",
                           "2011-02-30 05:06:07 UTC", "2011-03-04 24:06:07 UTC", "2011-03-04 05:06:07. UTC",
                           "2011-03-04 05:06:07 +05", "2011-03-04T05:06:07 UTC"}) {
    EXPECT_FALSE(read_zoned_time(text)) << text;
  }
}

}  // namespace
}  // namespace velmora::turnlog
