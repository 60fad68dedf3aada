#include "orv/numbers.h"
#include "orv/md5.h"
#include "orv/session_id.h"
#include "orv/patterns.h"
#include "orv/environment.h"
#include "orv/paths.h"
#include "orv/database.h"
#include "orv/form_encoding.h"
#include "orv/uri.h"
#include "orv/records.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>

#include "orv/connection_exception.h"
#include "support/console_capture.h"
#include "support/env_guard.h"
#include "support/temp_env.h"

namespace velmora::orv {
namespace {

using namespace std::string_literals;

TEST(ReadMaybeInt, StandardWholeNumberForm) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"42", 42},
      {" 42", 42},
      {"\t\n42", 42},
      {"42 ", std::nullopt},
      {"0x1A", 26},
      {"0X1a", 26},
      {"0o17", 15},
      {"0O17", 15},
      {"007", 7},
      {"-3", -3},
      {"- 3", -3},
      {"(42)", 42},
      {"( 42 )", 42},
      {"( -  5 )", -5},
      {"((7))", 7},
      {"-0x10", -16},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
      // Nothing may be left over, and the text must be exactly one number.
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-", std::nullopt},
      {"()", std::nullopt},
      {"+1", std::nullopt},
      {"--5", std::nullopt},
      {"-(5)", std::nullopt},
      {"(42", std::nullopt},
      {"42)", std::nullopt},
      {"(42) ", std::nullopt},
      {"4 2", std::nullopt},
      {"42abc", std::nullopt},
      {"0x", std::nullopt},
      {"0xg", std::nullopt},
      {"0o8", std::nullopt},
      {"0b101", std::nullopt},
      {"1e3", std::nullopt},
      {"1.5", std::nullopt},
      {"1,000", std::nullopt},
      {"4\0"s "2", std::nullopt},
      // Out of range.
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"0x8000000000000000", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    EXPECT_EQ(read_maybe_int(c.text), c.expected);
  }
}

TEST(ReadMaybeInt, ThirtyTwoBitReading) {
  EXPECT_EQ(read_maybe_int32("2147483647"), INT32_MAX);
  EXPECT_EQ(read_maybe_int32("-2147483648"), INT32_MIN);
  EXPECT_EQ(read_maybe_int32("2147483648"), std::nullopt);
  EXPECT_EQ(read_maybe_int32("-2147483649"), std::nullopt);
  EXPECT_EQ(read_maybe_int32("0x10"), 16);
}

TEST(ReadIntCommas, DropsCommasAndRaisesWhenUnreadable) {
  EXPECT_EQ(read_int_commas("1,234,567"), 1234567);
  EXPECT_EQ(read_int_commas("-1,000"), -1000);
  EXPECT_EQ(read_int_commas("12"), 12);
  for (const char* bad : {",", "", "1,2 ", "a,b"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(read_int_commas(bad), UserError);
  }
}

TEST(ReadEInt, MessageNamesTheTypeAndTheText) {
  EXPECT_EQ(read_e_int("(-12)"), -12);
  try {
    read_e_int("12 monkeys");
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(show_exception(e), "read_e error: for type Int: 12 monkeys");
  }
}

TEST(GetMd5, DigestVectors) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Every character is one byte, NUL and the upper half included.
      {"\xff", "00594fd4f42ba43fc1ca0427a0576295"},
      {"a\0b"s, "70350f6027bce3713f6b76473084309b"},
  };
  for (const auto& [text, digest] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(get_md5(text), digest);
  }
}

TEST(GetSessionId, TakesTheOneLowerCaseRunAfterTheCookieName) {
  const std::string abc123 = "e99a18c428cb38d5f260853678922e03";
  struct Case {
    std::optional<std::string> cookie;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"PHPSESSID=abc123; path=/", abc123},
      {"appserver=x; PHPSESSID=abc123", abc123},
      {"PHPSESSID=abc123XYZ", abc123},
      {"PHPSESSID=ABC", std::nullopt},
      {"PHPSESSID=", std::nullopt},
      {"PHPSESSID=abc123; PHPSESSID=abc123", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie.value_or("(none)"));
    EXPECT_EQ(getSessionId(c.cookie), c.id);
  }
}

TEST(GetMatches, AllMatchesWithTheirGroups) {
  struct Case {
    const char* name;
    std::string pattern;
    std::string text;
    std::vector<Match> expected;
  };
  const Case cases[] = {
      {"every match in order", "a([0-9]+)", "a1 a22 b3", {{"1"}, {"22"}}},
      {"longest match crosses lines", "<b>(.*)</b>", "<b>one</b>\n<b>two</b>", {{"one</b>\n<b>two"}}},
      {"negated bracket takes a newline", "q([^a])r", "q\nr", {{"\n"}}},
      {"group outside the match is empty", "(x)|(y)", "y", {{"", "y"}}},
      {"no groups", "b+", "abba", {{}}},
      {"no match", "z", "abc", {}},
      {"caret anchors at the text start only", "^a", "aaa\na", {{}}},
      {"dollar anchors at the text end only", "a$", "a\na", {{}}},
      {"empty matches advance one character", "x*", "ab", {{}, {}, {}}},
      {"empty match then a longer one", "(b*)", "abb", {{""}, {"bb"}, {""}}},
      {"NUL bytes are ordinary", "x([^y]*)y", "x\0\0y x\0y"s, {{"\0\0"s}, {"\0"s}}},
      {"case-sensitive", "abc", "ABC abc", {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(getMatches(c.pattern, c.text), c.expected);
  }
}

TEST(GetMatches, BadPatternRaises) { EXPECT_THROW(getMatches("a(", "a"), UserError); }

TEST(GetMatchStr, OneMatchWithOneGroupElseQuestionMark) {
  EXPECT_EQ(getMatchStr("turns: ([0-9]+)", "<td>turns: 512</td>"), "512");

  const std::pair<const char*, const char*> failing[] = {
      {"a([0-9]+)", "a1 a2"},     // two matches
      {"a([0-9]+)", "b"},         // none
      {"(a)([0-9]+)", "a1"},      // two groups
      {"a[0-9]+", "a1"},          // no group
  };
  for (const auto& [pattern, text] : failing) {
    SCOPED_TRACE(pattern);
    testing::ConsoleCapture console;
    EXPECT_EQ(getMatchStr(pattern, text), "?");
    EXPECT_EQ(console.error_lines(), std::vector<std::string>{"getMatchStr error: "s + pattern});
    EXPECT_TRUE(console.lines().empty());
  }
}

// A setting's number is the standard form without white space anywhere: what
// the plain reader takes before a number or inside its parentheses is refused
// there as it is after it.
TEST(ReadSettingNumber, TheStandardFormWithNoWhiteSpace) {
  const struct {
    std::string text;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"5", 5},       {"0x1F", 31},   {"(5)", 5},           {"-3", -3},           {" 5", std::nullopt},
      {"5 ", std::nullopt}, {"\t5", std::nullopt}, {"5\n", std::nullopt}, {"\xA0" "5", std::nullopt},
      {"( 5 )", std::nullopt}, {"- 3", std::nullopt}, {"", std::nullopt}, {"5a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_setting_number(c.text), c.expected);
  }
}

TEST(LookupEnv, EmptyValueIsPresent) {
  testing::EnvGuard variable("VELMORA_UTIL_TEST_VAR", "");
  EXPECT_EQ(lookup_env("VELMORA_UTIL_TEST_VAR"), "");
  variable.set(std::nullopt);
  EXPECT_EQ(lookup_env("VELMORA_UTIL_TEST_VAR"), std::nullopt);
}

TEST(BaseDirectory, FromTheVariableOrHome) {
  testing::TempEnv env;
  testing::EnvGuard directory("VELMORA_DIRECTORY", env.dir() + "/x");
  EXPECT_EQ(base_directory(), env.dir() + "/x/");
  directory.set(env.dir() + "/x/");
  EXPECT_EQ(base_directory(), env.dir() + "/x/");
  directory.set("");
  EXPECT_EQ(base_directory(), "/");

  // HOME names the test's own folder; the real one is never looked at.
  directory.set(std::nullopt);
  testing::EnvGuard home("HOME", env.dir());
  EXPECT_EQ(base_directory(), env.dir() + "/.velmora/");
  home.set(std::nullopt);
  EXPECT_THROW(base_directory(), UserError);
}

TEST(GetFilePath, CreatesTheKindsDirectory) {
  testing::TempEnv env;
  EXPECT_EQ(get_file_path("state", "a.state"), env.base() + "state/a.state");
  EXPECT_TRUE(std::filesystem::is_directory(env.base() + "state"));
  EXPECT_FALSE(std::filesystem::exists(env.base() + "state/a.state"));
  EXPECT_EQ(get_file_path("detailed log", "Hero-3-detailed.txt"), env.base() + "logs/detailed/Hero-3-detailed.txt");
  EXPECT_EQ(get_directory("log"), env.base() + "logs/");
  // Dots inside a name are harmless.
  EXPECT_EQ(get_file_path("state", "...x..y"), env.base() + "state/...x..y");
  // Blanks and bytes past ASCII are a character's name as the game spells it.
  EXPECT_EQ(get_file_path("state", "char-Sir Caf\xc3\xa9 ~1.state"), env.base() + "state/char-Sir Caf\xc3\xa9 ~1.state");
}

TEST(GetFilePath, RefusesNamesOutsideTheDirectoryBeforeCreatingAnything) {
  testing::TempEnv env;
  // A control byte in a name from the game would forge console lines and make
  // file names that hold a line feed.
  for (const std::string& name : {"a/b"s, "../x"s, "/etc/passwd"s, "."s, ".."s, "a\0b"s, "x/"s,
                                  "char-line1\nFAKE LINE.state"s, "a\rb"s, "tab\there"s, "\x1f"s, "del\x7f"s}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(get_file_path("state", name), UserError);
  }
  EXPECT_THROW(get_file_path("cache", "a"), UserError);
  EXPECT_THROW(get_directory("State"), UserError);
  EXPECT_FALSE(std::filesystem::exists(env.base()));
}

TEST(GetFilePath, PassesOnAFailureToCreate) {
  testing::TempEnv env;
  testing::write_file(env.dir() + "/plain", "not a directory");
  testing::EnvGuard directory("VELMORA_DIRECTORY", env.dir() + "/plain");
  EXPECT_ANY_THROW(get_file_path("state", "a.state"));
}

class DbQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_db("state", "t.sqlite3");
    db_query_(*db_, "CREATE TABLE t (a, b)", {});
  }
  testing::TempEnv env_;
  std::unique_ptr<Database> db_;
};

TEST_F(DbQuery, TextAndNullRoundTripInOrder) {
  EXPECT_TRUE(std::filesystem::exists(env_.base() + "state/t.sqlite3"));
  db_query_(*db_, "INSERT INTO t VALUES (?, ?)", {"x", std::nullopt});
  db_query_(*db_, "INSERT INTO t VALUES (?, ?)", {"a\0b\xff"s, "'; DROP TABLE t; --"});
  auto rows = db_query(*db_, "SELECT a, b FROM t ORDER BY rowid", {});
  std::vector<Row> expected = {{"x", std::nullopt}, {"a\0b\xff"s, "'; DROP TABLE t; --"}};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(db_query(*db_, "SELECT b FROM t WHERE a = ?", {"x"}), std::vector<Row>{{std::nullopt}});
  EXPECT_TRUE(db_query(*db_, "SELECT a FROM t WHERE a = ?", {"none"}).empty());
}

TEST_F(DbQuery, NonTextColumnsAndSqliteFailuresRaise) {
  db_query_(*db_, "INSERT INTO t VALUES (1, 'y')", {});
  try {
    db_query(*db_, "SELECT a FROM t", {});
    FAIL() << "an integer column was read";
  } catch (const UserError& e) {
    EXPECT_NE(std::string(e.what()).find("integer"), std::string::npos) << e.what();
  }
  EXPECT_THROW(db_query(*db_, "SELECT 1.5", {}), UserError);
  EXPECT_THROW(db_query(*db_, "SELECT x'00'", {}), UserError);

  const std::pair<const char*, const char*> failures[] = {
      {"SELEC a FROM t", "syntax error"},
      {"SELECT a FROM nowhere", "no such table: nowhere"},
      {"SELECT a FROM t WHERE a = ?", "column index out of range"},  // two parameters for one place
  };
  for (const auto& [sql, message] : failures) {
    SCOPED_TRACE(sql);
    try {
      db_query(*db_, sql, {"p", "q"});
      FAIL() << "no exception";
    } catch (const UserError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// Statements are kept between queries: none may keep a lock on the file or a
// value of an earlier query.
TEST_F(DbQuery, AQueryLeavesNoLockAndNoBoundValueBehind) {
  db_query_(*db_, "INSERT INTO t VALUES (1, 'y')", {});
  EXPECT_THROW(db_query(*db_, "SELECT a FROM t", {}), UserError);  // fails on a row it has read
  Database other(env_.base() + "state/t.sqlite3");
  db_query_(other, "INSERT INTO t VALUES ('z', 'w')", {});  // busy if a read lock were left
  EXPECT_EQ(db_query(*db_, "SELECT b FROM t WHERE a = ?", {"z"}), std::vector<Row>{{"w"}});

  EXPECT_EQ(db_query(*db_, "SELECT ?, ?", {"p", "q"}), (std::vector<Row>{{"p", "q"}}));
  EXPECT_EQ(db_query(*db_, "SELECT ?, ?", {"r"}), (std::vector<Row>{{"r", std::nullopt}}));
}

TEST(GetUriParams, QueryAsFormFields) {
  struct Case {
    const char* uri;
    OptParams expected;
  };
  const Case cases[] = {
      {"/page.php", std::nullopt},
      {"http://h/page.php#x=1", std::nullopt},
      {"/page.php?", Params{}},
      {"/p.php?a=1&b&c=x+y%21", Params{{"a", "1"}, {"b", ""}, {"c", "x y!"}}},
      {"/p.php?a=1&", Params{{"a", "1"}}},
      {"/p.php?&a", Params{{"", ""}, {"a", ""}}},
      {"/p.php?a&&b", Params{{"a", ""}, {"", ""}, {"b", ""}}},
      {"/p.php?a=b=c", Params{{"a", "b=c"}}},
      {"/p.php?a=1&a=2", Params{{"a", "1"}, {"a", "2"}}},
      {"/p.php?x=%2B+%20%2b", Params{{"x", "+  +"}}},
      {"/p.php?n%61me=%C3%A9", Params{{"name", "\xC3\xA9"}}},
      {"/p.php?a=1#frag", Params{{"a", "1"}}},
      {"http://h:80/p.php?which=2&pwd=ab", Params{{"which", "2"}, {"pwd", "ab"}}},
      {"/p.php?q=100%&a=%zz&b=%4%41", Params{{"q", "100%"}, {"a", "%zz"}, {"b", "%4A"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(get_uri_params(make_uri(c.uri)), c.expected);
  }
}

TEST(FormDecode, OnlyPlusAndWholePercentEscapes) {
  const std::pair<const char*, std::string> cases[] = {
      {"%zz", "%zz"}, {"%4", "%4"}, {"%", "%"}, {"a%", "a%"}, {"%ff", "\xff"},
      {"%00", "\0"s}, {"%2525", "%25"}, {"a+b", "a b"}, {"%E2%82%AC", "\xE2\x82\xAC"},
  };
  for (const auto& [text, decoded] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(form_decode(text), decoded);
  }
}

TEST(MakeUri, ReferencesParseOthersRaise) {
  EXPECT_EQ(make_uri("/login.php").path(), "/login.php");
  EXPECT_EQ(make_uri("/").path(), "/");
  EXPECT_THROW(make_uri("/a b"), UserError);
  EXPECT_THROW(make_uri("http://[x"), UserError);
}

TEST(StateAvailable, FollowsTheStateCell) {
  RefType ref = logging_only_record(std::make_shared<LogQueue>());
  EXPECT_FALSE(state_available(ref));
  ref.state = make_cell<std::optional<StateMaps>>();
  EXPECT_FALSE(state_available(ref));
  ref.state->set(StateMaps{});
  EXPECT_TRUE(state_available(ref));
}

TEST(SessionData, FreshCellsAreEmptyAndDistinct) {
  SessionDataType a = make_session_data();
  SessionDataType b = make_session_data();
  ASSERT_TRUE(a.statusLock && a.statusCache && a.retrievalLogState && a.sessionCache);
  EXPECT_FALSE(a.statusCache->get().status);
  EXPECT_EQ(a.statusCache->get().generation, 0u);
  EXPECT_FALSE(a.retrievalLogState->get());
  EXPECT_FALSE(a.sessionCache->get());
  a.statusCache->set({"status", 1});
  EXPECT_FALSE(b.statusCache->get().status);
}

TEST(FirstValue, TheFirstPairOfTheNameWins) {
  const Params params{{"a", "1"}, {"", "empty"}, {"a", "2"}, {"A", "3"}};
  const struct {
    std::string_view name;
    const std::string* found;
  } cases[] = {{"a", &params[0].second}, {"", &params[1].second}, {"A", &params[3].second}, {"b", nullptr}};
  for (const auto& c : cases) EXPECT_EQ(first_value(params, c.name), c.found) << c.name;
  EXPECT_EQ(first_value({}, "a"), nullptr);
}

TEST(ShowException, RenderingByKind) {
  EXPECT_EQ(show_exception(UserError("no such kind")), "user error (no such kind)");
  EXPECT_EQ(show_exception(std::runtime_error("plain")), "plain");
  EXPECT_EQ(show_exception(ConnectionException::NotLoggedInException()), "NotLoggedInException");
  auto mismatch = ConnectionException::GetMismatchException("/main.php");
  EXPECT_EQ(show_exception(mismatch), "GetMismatchException \"/main.php\"");
  EXPECT_EQ(std::string(mismatch.what()), mismatch.rendering());
  EXPECT_EQ(mismatch.payload(), "/main.php");
  auto page_error = ConnectionException::PageErrorException("bad \"json\"\n");
  EXPECT_EQ(page_error.kind(), ConnectionException::Kind::PageError);
  EXPECT_EQ(show_exception(page_error), "PageErrorException \"bad \\\"json\\\"\\n\"");
}

}  // namespace
}  // namespace velmora::orv
