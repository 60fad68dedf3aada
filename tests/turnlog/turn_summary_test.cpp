/*
 * Runs whole logs through summarize_turn_log and checks the summary lines, the console output and
 * what a failure leaves behind. Records are grouped by turn, one page stands for each turn, and
 * that page is named from a table of the last adventures found in the log. Neighbouring turns with
 * the same text merge into one range, each label is the turn count plus one, and the final turn is
 * left out as unfinished. The last test covers LineReader, which cuts a byte source into lines.
 */
#include "turnlog/turn_summary.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orv/value_text.h"
#include "support/text_source.h"
#include "turnlog/byte_stream.h"
#include "turnlog_support.h"

namespace velmora::turnlog {
namespace {

using test::page_line;
using testing::TextSource;

// Each line gets its line feed, the last one too. A case that needs a cut final line has to append
// it after this call.
std::string log_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The summary is assigned only if summarize_turn_log returns. When it throws, the caller's vector
// keeps its old content, which the failure test relies on.
test::Printed summarize(const std::string& text, std::vector<std::string>& summary) {
  return test::printed_by([&] {
    TextSource source(text);
    summary = summarize_turn_log(source);
  });
}

// The game's count has no bound: counts past 64 bits group and show like any other.
TEST(TurnSummary, TurnCountsPast64Bits) {
  // The count goes into the JSON as written, so a case can give a bare number or, with its own
  // quotes, a string.
  auto at = [](const std::string& turns, const std::string& requested) {
    return orv::vt::show_pairs(test::page_pairs(test::status_json(turns), requested));
  };
  const std::string log = log_of({
      at("18446744073709551615", "/adventure.php?snarfblat=15"),
      at(R"("18446744073709551616")", "/adventure.php?snarfblat=15"),
      at(R"("99999999999999999999999")", "/main.php"),
      at("1e24", "/main.php"),
  });
  std::vector<std::string> summary;
  auto printed = summarize(log, summary);
  ASSERT_FALSE(printed.error) << *printed.error;
  // The first two counts are neighbours across the 64-bit limit, one a number and one a string,
  // and still merge into one range. Adding one to twenty-three nines carries into a new digit. The
  // turn at 1e24 is the last and does not show.
  EXPECT_EQ(summary, (std::vector<std::string>{"[18446744073709551616-18446744073709551617] The Spooky Forest",
                                               "[100000000000000000000000] /main.php ???    Nothing -- ???"}));
}

TEST(TurnSummary, GroupsTurnsNamesLocationsAndMergesRuns) {
  const orv::Params spooky_post = {{"snarfblat", "15"}};
  const std::string message = orv::vt::show_pairs(
      {{"time", "2011-03-04 05:06:07 UTC"}, {"type", "\"message\""},
       {"status", orv::vt::show_string(test::status_json("10"))}, {"message", "\"hello\""}});
  // Turns 9 to 11 become [10-12], and the message between them does not break the run. Turn 13 has
  // only skipped paths and gets no line, which is why [14] is missing. Turn 15 is skipped in the
  // same way, but the Hidden City stands on both sides of it, so turns 14 and 16 join as [15-17].
  const std::string log = log_of({
      page_line(9, "/adventure.php?snarfblat=15"),
      page_line(9, "/fight.php?action=attack"),
      page_line(10, "/adventure.php?snarfblat=15", std::nullopt, "The Spooky Forest", "/adventure.php?snarfblat=15"),
      page_line(10, "/charpane.php"),
      message,
      page_line(11, "/adventure.php?snarfblat=15"),
      page_line(12, "/main.php"),
      page_line(13, "/charpane.php"),  // a turn spent only on skipped paths
      page_line(13, "/api.php"),
      page_line(14, "/hiddencity.php?which=3"),
      page_line(15, "/fight.php"),
      page_line(16, "/hiddencity.php"),
      page_line(17, "/adventure.php", spooky_post),  // the number only in the posted fields
      page_line(18, "/adventure.php"),                // no number at all
      page_line(19, "/shore.php?x=2"),                // named by a last adventure logged later
      page_line(20, "/town.php", std::nullopt, "The Shore", "shore.php?whichtrip=1"),
      page_line(20, "/charpane.php"),  // the turn being played: never shown
  });
  std::vector<std::string> summary;
  auto printed = summarize(log, summary);
  ASSERT_FALSE(printed.error) << *printed.error;
  // Turn 18 has no number to look up and falls back to the address with question marks. Turn 19 is
  // named by an entry that first appears in turn 20, so the table must be complete before turns
  // are named.
  EXPECT_EQ(summary, (std::vector<std::string>{
                         "[10-12] The Spooky Forest",
                         "[13] /main.php ???    Nothing -- ???",
                         "[15-17] The Hidden City",
                         "[18] The Spooky Forest",
                         "[19] /adventure.php ???    Nothing -- ???",
                         "[20] The Shore",
                     }));
  // One progress line per log line, then the count of records and the table.
  ASSERT_EQ(printed.lines.size(), 17u + 5u);
  EXPECT_EQ(std::vector<std::string>(printed.lines.end() - 5, printed.lines.end()),
            (std::vector<std::string>{
                "parsed length OK: 16",
                "lastadvstuff:",
                "  (/adventure.php?snarfblat=15,\"The Spooky Forest\")",
                "  (/shore.php?whichtrip=1,\"The Shore\")",
                "  (/hiddencity.php,\"The Hidden City\")",
            }));
}

// Adventure pages match by number, taken from snarfblat or else adv: "015" and " 15th" both count
// as 15. Other pages match by path alone, so /shore.php?b=2 gets the name First from the earlier
// entry for that path. Unmatched turns merge only if their whole text agrees, parameters included.
TEST(TurnSummary, SmallLogs) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> summary;
  } cases[] = {
      {"empty log", {}, {}},
      {"one turn", {page_line(4, "/adventure.php?snarfblat=15"), page_line(4, "/main.php")}, {}},
      {"the last turn is not shown",
       {page_line(9, "/adventure.php?snarfblat=15"), page_line(10, "/adventure.php?snarfblat=15"),
        page_line(11, "/adventure.php?snarfblat=15"), page_line(12, "/adventure.php?snarfblat=15")},
       {"[10-12] The Spooky Forest"}},
      {"several unmatched turns", {page_line(1, "/main.php"), page_line(2, "/main.php"), page_line(3, "/a.php")},
       {"[2-3] /main.php ???    Nothing -- ???"}},
      {"main.php never matches, even a table entry of its own",
       {page_line(1, "/main.php", std::nullopt, "Main", "main.php"), page_line(2, "/x.php")},
       {"[2] /main.php ???    Nothing -- ???"}},
      {"an earlier entry of the same path wins",
       {page_line(1, "/shore.php", std::nullopt, "First", "shore.php?a=1"),
        page_line(2, "/shore.php?b=2", std::nullopt, "Second", "shore.php?b=2"), page_line(3, "/x.php")},
       {"[2-3] First"}},
      {"unmatched texts with other parameters are other locations",
       {page_line(1, "/main.php", orv::Params{{"a", "1"}}), page_line(2, "/main.php", orv::Params{{"a", "2"}}),
        page_line(3, "/x.php")},
       {"[2] /main.php ???    Just [(\"a\",\"1\")] -- ???", "[3] /main.php ???    Just [(\"a\",\"2\")] -- ???"}},
      {"adv names the number when snarfblat is absent",
       {page_line(1, "/adventure.php?adv=15"), page_line(2, "/adventure.php", orv::Params{{"adv", " 15th"}}),
        page_line(3, "/x.php")},
       {"[2-3] The Spooky Forest"}},
      {"the number compares as a number",
       {page_line(1, "/adventure.php?snarfblat=015"), page_line(2, "/x.php")}, {"[2] The Spooky Forest"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> summary;
    auto printed = summarize(log_of(c.lines), summary);
    ASSERT_FALSE(printed.error) << *printed.error;
    EXPECT_EQ(summary, c.summary);
  }
}

// One bad line costs the whole summary, wherever it stands; nothing partial is returned. The link
// "a b" is refused because a URI cannot contain a blank.
TEST(TurnSummary, AFailureOnAnyLineEndsTheSummary) {
  struct Case {
    const char* what;
    std::string log;
  } cases[] = {
      {"an empty line among the records", log_of({page_line(1, "/a.php"), "", page_line(2, "/b.php")})},
      {"a last line cut short", log_of({page_line(1, "/a.php")}) + page_line(2, "/b.php").substr(0, 40)},
      {"a last adventure whose link is not a URI",
       log_of({page_line(1, "/a.php", std::nullopt, "Bad", "a b"), page_line(2, "/b.php")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A marker value rather than an empty vector, so that a summary wrongly replaced by an empty
    // one would be noticed.
    std::vector<std::string> summary{"untouched"};
    auto printed = summarize(c.log, summary);
    EXPECT_TRUE(printed.error);
    EXPECT_EQ(summary, std::vector<std::string>{"untouched"});
  }
}

// Resolving this link leaves a path that begins with two slashes; its table entry
// keeps it as a path instead of failing to read it back.
TEST(TurnSummary, ALinkResolvedToTwoLeadingSlashesStaysAPath) {
  std::vector<std::string> summary;
  auto printed = summarize(
      log_of({page_line(1, "/a.php", std::nullopt, "Odd", "/.//:.///"), page_line(2, "/b.php")}), summary);
  ASSERT_FALSE(printed.error) << *printed.error;
  EXPECT_EQ(summary, std::vector<std::string>{"[2] /a.php ???    Nothing -- ???"});
  // Removing the dot segment leaves "//:.///", which would read back as a host followed by a path.
  // The entry is therefore printed with "/." in front, which keeps the text a path.
  EXPECT_NE(std::find(printed.lines.begin(), printed.lines.end(), "  (/.//:.///,\"Odd\")"), printed.lines.end());
}

// A line feed ends a line rather than starting another, so "a\nb\n" gives two lines and not a
// third empty one, while text after the last line feed is still returned. Empty lines in between
// must be kept, because the summary has to fail on them.
TEST(LineReader, SplitsAtLineFeedsAcrossChunks) {
  const std::string long_line(200 * 1024, 'x');  // spans several of the reader's chunks
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", "", {}},
      {"no final line feed", "a\nb", {"a", "b"}},
      {"final line feed", "a\nb\n", {"a", "b"}},
      {"empty lines kept", "\n\na\n", {"", "", "a"}},
      {"a long line", "a\n" + long_line + "\nb", {"a", long_line, "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextSource source(c.text);
    LineReader reader(source);
    std::vector<std::string> lines;
    // The same string is handed to next() each time, so every line must replace the previous
    // content. After the long line, "b" has to come back as just one character.
    for (std::string line; reader.next(line);) lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace velmora::turnlog
