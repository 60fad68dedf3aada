/*
 * Feeds single log lines to read_log_turn and compares both the progress line it prints and the
 * record it returns. Most lines start from kPage, one well-formed page record, and are altered by
 * small helpers before being turned back into text. Three outcomes are told apart: a record, a
 * line that is reported but gives no record, and a line that raises an error. Further tests cover
 * TurnCount, which holds counts too long for 64 bits, and pick_turn_page, which chooses the record
 * that represents a turn.
 */
#include "turnlog/turn_log_reader.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "orv/value_text.h"
#include "turnlog/page_interpretation.h"
#include "turnlog/turn_count.h"
#include "turnlog_support.h"

namespace velmora::turnlog {
namespace {

using test::page_pairs;
using test::status_json;

// Drops each pair with this key, not just the first. The pairs are taken by value, so kPage itself
// stays unchanged for the next case.
orv::Params without(orv::Params pairs, const std::string& key) {
  std::erase_if(pairs, [&](const orv::Pair& p) { return p.first == key; });
  return pairs;
}
// Changes each pair with this key and keeps its position. A key that is absent is not added, so a
// misspelt one would silently leave the line as it was.
orv::Params replaced(orv::Params pairs, const std::string& key, const std::string& value) {
  for (auto& p : pairs)
    if (p.first == key) p.second = value;
  return pairs;
}
// Appends at the end, so an existing pair with the same key stays ahead of the new one. The "first
// page text counts" case depends on that.
orv::Params plus(orv::Params pairs, const std::string& key, const std::string& value) {
  pairs.emplace_back(key, value);
  return pairs;
}
std::string line_of(const orv::Params& pairs) { return orv::vt::show_pairs(pairs); }

// Both the status and the page text are strings shown as value text inside the pairs, so a case
// that replaces them has to wrap its new value with show_string. Passing bare JSON is itself a
// case: the status then counts as absent.
const orv::Params kPage = page_pairs(status_json("120"), "/adventure.php?snarfblat=15");
const std::string kShownTime = "Just 2011-03-04 05:06:07.25 UTC";
const std::string kShownPage = "Just /adventure.php?snarfblat=15";

TEST(TurnLogReader, ReadsRecordsAndPrintsOneProgressLineEach) {
  // The console text is a tuple of line number, turn count, address and time, with a missing part
  // shown as Nothing and a negative count in parentheses. A fraction goes to the nearest integer,
  // and the half in 12.5 goes up to 13. Counts written as JSON numbers may lose digits: -1e25
  // becomes -10000000000000000905969664, the nearest double. The same size of count written as a
  // string keeps its digits and only sheds leading zeros.
  struct Case {
    const char* what;
    std::string line;
    std::string console;
    // False means that the line is reported but yields no record, which is not an error. That
    // happens without a requested or retrieved address, with missing or unreadable parameters,
    // with an unreadable status, or when the first page text is exactly "no|in a fight". One added
    // line feed makes that text an ordinary page again.
    bool record;
    std::string turns = "120";
    // Compared only when a record is expected, as is turns, so cases without a record leave both
    // at their defaults.
    orv::OptParams parameters = std::nullopt;
  } cases[] = {
      {"page", line_of(kPage), "(7,Just 120," + kShownPage + "," + kShownTime + ")", true},
      {"turns as a string", line_of(page_pairs(status_json(R"("120")"), "/adventure.php?snarfblat=15")),
       "(7,Just 120," + kShownPage + "," + kShownTime + ")", true},
      {"turns with a fraction", line_of(page_pairs(status_json("12.5"), "/adventure.php?snarfblat=15")),
       "(7,Just 13," + kShownPage + "," + kShownTime + ")", true, "13"},
      {"negative turns", line_of(page_pairs(status_json("-5"), "/adventure.php?snarfblat=15")),
       "(7,Just (-5)," + kShownPage + "," + kShownTime + ")", true, "-5"},
      // Counts past 64 bits: exact up to the JSON reader's 64-bit integers, then
      // as the nearest double; exact to any length as text.
      {"turns past 63 bits", line_of(page_pairs(status_json("18446744073709551615"), "/adventure.php?snarfblat=15")),
       "(7,Just 18446744073709551615," + kShownPage + "," + kShownTime + ")", true, "18446744073709551615"},
      {"turns past 64 bits", line_of(page_pairs(status_json("1180591620717411303424"), "/adventure.php?snarfblat=15")),
       "(7,Just 1180591620717411303424," + kShownPage + "," + kShownTime + ")", true, "1180591620717411303424"},
      {"large negative turns", line_of(page_pairs(status_json("-1e25"), "/adventure.php?snarfblat=15")),
       "(7,Just (-10000000000000000905969664)," + kShownPage + "," + kShownTime + ")", true,
       "-10000000000000000905969664"},
      {"long turns as a string",
       line_of(page_pairs(status_json(R"("00123456789012345678901234567890")"), "/adventure.php?snarfblat=15")),
       "(7,Just 123456789012345678901234567890," + kShownPage + "," + kShownTime + ")", true,
       "123456789012345678901234567890"},
      {"long negative turns as a string",
       line_of(page_pairs(status_json(R"x(" ( - 123456789012345678901234567890 )")x"), "/adventure.php?snarfblat=15")),
       "(7,Just (-123456789012345678901234567890)," + kShownPage + "," + kShownTime + ")", true,
       "-123456789012345678901234567890"},
      {"posted fields", line_of(page_pairs(status_json("120"), "/adventure.php?snarfblat=15", orv::Params{{"a", "b"}})),
       "(7,Just 120," + kShownPage + "," + kShownTime + ")", true, "120", orv::Params{{"a", "b"}}},
      {"message record", line_of(without(without(kPage, "requested url"), "retrieved url")),
       "(7,Just 120,Nothing," + kShownTime + ")", false},
      {"in a fight", line_of(replaced(kPage, "page text", orv::vt::show_string("no|in a fight"))),
       "(7,Just 120," + kShownPage + "," + kShownTime + ")", false},
      {"in a fight and a line feed", line_of(replaced(kPage, "page text", orv::vt::show_string("no|in a fight\n"))),
       "(7,Just 120," + kShownPage + "," + kShownTime + ")", true},
      {"first page text counts", line_of(plus(replaced(kPage, "page text", orv::vt::show_string("no|in a fight")),
                                              "page text", orv::vt::show_string("x"))),
       "(7,Just 120," + kShownPage + "," + kShownTime + ")", false},
      {"no parameters", line_of(without(kPage, "parameters")), "(7,Just 120," + kShownPage + "," + kShownTime + ")",
       false},
      {"unreadable parameters", line_of(replaced(kPage, "parameters", "Just")),
       "(7,Just 120," + kShownPage + "," + kShownTime + ")", false},
      {"no retrieved url", line_of(without(kPage, "retrieved url")),
       "(7,Just 120," + kShownPage + "," + kShownTime + ")", false},
      {"no time", line_of(without(kPage, "time")), "(7,Just 120," + kShownPage + ",Nothing)", true},
      {"time with an offset", line_of(replaced(kPage, "time", "2011-03-04 01:00:00.5 +0530")),
       "(7,Just 120," + kShownPage + ",Just 2011-03-03 19:30:00.5 UTC)", true},
      {"status not value text", line_of(replaced(kPage, "status", status_json("120"))),
       "(7,Nothing," + kShownPage + "," + kShownTime + ")", false},
      {"secret in the address", line_of(replaced(replaced(kPage, "requested url", "/inv_use.php?pwd=c0ffee&x=1"),
                                                 "retrieved url", "/inv_use.php")),
       "(7,Just 120,Just /inv_use.php?pwd=********&x=1," + kShownTime + ")", true},
      {"bare percent in the addresses", line_of(replaced(replaced(kPage, "requested url", "/adventure.php?q=100%"),
                                                        "retrieved url", "/adventure.php?q=100%")),
       "(7,Just 120,Just /adventure.php?q=100%," + kShownTime + ")", true},
  };
  // A time is not required for a record, and one with an offset is converted to UTC: 01:00 at
  // +0530 becomes 19:30 on the day before. The value of pwd is masked in the printed address while
  // the rest of the query stays, and a bare percent sign passes unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<LogTurnRecord> record;
    auto printed = test::printed_by([&] { record = read_log_turn(7, c.line); });
    ASSERT_FALSE(printed.error) << *printed.error;
    // Comparing the whole vector also proves that nothing besides the one progress line was
    // printed.
    EXPECT_EQ(printed.lines, std::vector<std::string>{c.console});
    ASSERT_EQ(record.has_value(), c.record);
    if (!record) continue;
    // decimal() writes a negative count without the parentheses that the console line puts around
    // it.
    EXPECT_EQ(record->turnsThisRun.decimal(), c.turns);
    EXPECT_EQ(record->parameters, c.parameters);
    // The link is kept as the status gives it, without a leading slash. Resolving it is left to
    // the summary.
    EXPECT_EQ(record->lastAdventure, std::make_pair(std::string("The Spooky Forest"),
                                                    std::string("adventure.php?snarfblat=15")));
  }
}

TEST(TurnLogReader, LinesThatBreakItsExpectationsRaise) {
  // Half of this line and the line with one blank added must both fail: the list of pairs has to
  // be complete and end exactly at the end of the line.
  const std::string page = line_of(kPage);
  // The status cases differ from an unreadable status, which only prints Nothing: here the status
  // is proper value text, but the JSON inside it is malformed or lacks the expected shape. The
  // inputs nested a million deep must end in an ordinary error, not in an exhausted stack. The
  // message case shows that the turn count is checked even for a line that would give no record.
  struct Case {
    const char* what;
    std::string line;
    // The count is settled before the line is printed, so a bad count leaves the console empty.
    // The last adventure is examined afterwards and only for page records, so its failures come
    // after the progress line.
    bool console_line;  // whether the progress line was printed before the failure
  } cases[] = {
      {"empty line", "", false},
      {"truncated line", page.substr(0, page.size() / 2), false},
      {"trailing blank", page + " ", false},
      {"not a list of pairs", R"(["a","b"])", false},
      {"status not an object", line_of(replaced(kPage, "status", orv::vt::show_string("[1]"))), false},
      {"no status member", line_of(replaced(kPage, "status", orv::vt::show_string(R"({"inventory":{}})"))), false},
      {"status member not an object", line_of(replaced(kPage, "status", orv::vt::show_string(R"({"status":3})"))),
       false},
      {"status nested a million deep", line_of(replaced(kPage, "status", orv::vt::show_string(std::string(1'000'000, '[')))),
       false},
      {"status member nested a million deep",
       line_of(replaced(kPage, "status",
                        orv::vt::show_string(R"({"status":)" + std::string(1'000'000, '[') +
                                             std::string(1'000'000, ']') + "}"))),
       false},
      {"no turn count", line_of(replaced(kPage, "status", orv::vt::show_string(R"({"status":{}})"))), false},
      {"turn count with a blank", line_of(page_pairs(status_json(R"("12 ")"), "/a.php")), false},
      {"long turn count with a blank",
       line_of(page_pairs(status_json(R"("123456789012345678901234567890 ")"), "/a.php")), false},
      {"long turn count with a letter",
       line_of(page_pairs(status_json(R"("123456789012345678901234567890x")"), "/a.php")), false},
      {"long turn count unclosed", line_of(page_pairs(status_json(R"("(123456789012345678901234567890")"), "/a.php")),
       false},
      {"turn count with an exponent as text", line_of(page_pairs(status_json(R"("1e30")"), "/a.php")), false},
      {"turn count a Boolean", line_of(page_pairs(status_json("true"), "/a.php")), false},
      // The JSON reader takes these as infinities, which have no nearest integer.
      {"turn count past the double range", line_of(page_pairs(status_json("10000000000e300"), "/a.php")), false},
      {"negative turn count past the double range",
       line_of(page_pairs(status_json("-10000000000e300"), "/a.php")), false},
      {"message with a turn count past the double range",
       line_of(without(page_pairs(status_json("10000000000e300"), "/a.php"), "requested url")), false},
      {"page without last adventure",
       line_of(replaced(kPage, "status", orv::vt::show_string(R"({"status":{"turnsthisrun":3}})"))), true},
      {"last adventure not an object",
       line_of(replaced(kPage, "status", orv::vt::show_string(R"({"status":{"turnsthisrun":3,"lastadv":[]}})"))),
       true},
      {"last adventure without a link",
       line_of(replaced(kPage, "status",
                        orv::vt::show_string(R"({"status":{"turnsthisrun":3,"lastadv":{"name":"x","link":4}}})"))),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The returned record is dropped on purpose, since only the error and the number of printed
    // lines matter here.
    auto printed = test::printed_by([&] { read_log_turn(7, c.line); });
    EXPECT_TRUE(printed.error);
    EXPECT_EQ(printed.lines.size(), c.console_line ? 1u : 0u);
  }
}

// A count too long for 64 bits is read in exactly the forms value text reads an
// integer in: each form below is tried with a short and a long count.
TEST(TurnCount, LongCountsReadInTheFormsOfValueTextIntegers) {
  // Thirty digits, far beyond the twenty that a 64-bit integer can need, so this count cannot be
  // read by way of one.
  const std::string long_digits = "123456789012345678901234567890";
  // The mark # is where the digits go. With 42, "( -# )" becomes "( -42 )". The last three forms
  // have no mark and are tried unchanged, which covers input without digits.
  for (const char* form : {"#", "-#", "- #", "(#)", "( -# )", "((#))", "  #", "(\t#\n)", "# ", "(#", "#)", "-(#)",
                           "#.0", "#e3", "#_", "(#,1)", "Just #", "+#", "--#", "", "-", "()"}) {
    SCOPED_TRACE(form);
    auto with = [&](const std::string& digits) {
      std::string text = form;
      if (auto at = text.find('#'); at != std::string::npos) text.replace(at, 1, digits);
      return text;
    };
    // The expected answer comes from read_int itself rather than from a list in the test, so the
    // two readers are compared with each other. If value text came to accept another form, the
    // long counts would have to follow.
    bool readable = orv::vt::read_int(with("42")).has_value();
    auto short_count = read_turn_count(with("42"));
    auto long_count = read_turn_count(with(long_digits));
    EXPECT_EQ(short_count.has_value(), readable);
    // This one is an ASSERT because long_count is dereferenced below when the form is readable.
    ASSERT_EQ(long_count.has_value(), readable);
    // A minus sign anywhere in the form is enough, because the result is used only for forms that
    // read as an integer. Blanks and parentheses vanish from the decimal text: "( -# )" gives a
    // minus sign and the bare digits.
    const char* sign = std::string_view(form).find('-') != std::string_view::npos ? "-" : "";
    if (readable) {
      EXPECT_EQ(long_count->decimal(), sign + long_digits);
    }
  }
  // The pairs sit where adding one is delicate: -1 becomes 0 without a sign, -10 loses a digit,
  // twenty nines carry into a further digit, the negative mirror of that borrows back down, and
  // the last pair steps past the largest signed 64-bit integer.
  const char* sums[][2] = {{"0", "1"}, {"-1", "0"}, {"-10", "-9"}, {"99999999999999999999", "100000000000000000000"},
                           {"-100000000000000000000", "-99999999999999999999"}, {"9223372036854775807", "9223372036854775808"}};
  for (const auto& [count, next] : sums) {
    bool negative = count[0] == '-';
    // from_digits takes the sign apart from the digits, so the pointer moves past a leading minus:
    // "-10" is passed as true and "10".
    auto read = TurnCount::from_digits(negative, count + (negative ? 1 : 0));
    ASSERT_TRUE(read) << count;
    EXPECT_EQ(read->plus_one().decimal(), next) << count;
  }
}

TEST(TurnLogReader, AMessageRecordNeedsNoLastAdventure) {
  // The status has a turn count but no last adventure. On a page record that raises an error.
  // Without a requested address the line is reported and skipped before the last adventure is
  // needed.
  auto line = line_of(without(replaced(kPage, "status", orv::vt::show_string(R"({"status":{"turnsthisrun":3}})")),
                              "requested url"));
  std::optional<LogTurnRecord> record;
  auto printed = test::printed_by([&] { record = read_log_turn(2, line); });
  EXPECT_FALSE(printed.error);
  EXPECT_FALSE(record);
  EXPECT_EQ(printed.lines, std::vector<std::string>{"(2,Just 3,Nothing," + kShownTime + ")"});
}

TEST(PageInterpretation, TheLatestPageOffTheSkippedPathsStandsForTheTurn) {
  // Only the address is set, since the choice is made from it alone. The parse result is
  // dereferenced unchecked, so the addresses in the cases have to be valid references.
  auto at = [](const char* uri) {
    LogTurnRecord r;
    r.requestedUri = *orv::Uri::parse_reference(uri);
    return r;
  };
  struct Case {
    const char* what;
    // pick_turn_page expects the newest record first. In the first case it passes over the side
    // pane and the fight and settles on the adventure that began the turn.
    std::vector<const char*> latest_first;
    const char* picked;  // nullptr: none
  } cases[] = {
      {"adventure, fight, pane", {"/charpane.php", "/fight.php?action=attack", "/adventure.php?snarfblat=1"},
       "/adventure.php?snarfblat=1"},
      {"only skipped paths", {"/charpane.php", "/api.php", "/store.php", "/inv_equip.php", "/skills.php",
                              "/actionbar.php", "/choice.php", "/fight.php"}, nullptr},
      {"no records", {}, nullptr},
      {"the path compares with case", {"/Fight.php", "/main.php"}, "/Fight.php"},
      {"a further slash is another path", {"/fight.php/", "/main.php"}, "/fight.php/"},
      {"the latest wins", {"/b.php", "/a.php"}, "/b.php"},
      {"an absolute address compares by its path", {"http://game.test/fight.php", "/town.php"}, "/town.php"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<LogTurnRecord> records;
    for (const char* uri : c.latest_first) records.push_back(at(uri));
    auto picked = pick_turn_page(records);
    // A turn spent only on skipped paths has no page, just like an empty list, and callers must
    // expect that.
    ASSERT_EQ(picked.has_value(), c.picked != nullptr);
    if (picked) {
      EXPECT_EQ(picked->requestedUri.to_string(), c.picked);
    }
  }
}

}  // namespace
}  // namespace velmora::turnlog
