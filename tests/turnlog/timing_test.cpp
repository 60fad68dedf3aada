/*
 * Fixes the exact text of the timing lines and the spot where a notice enters a page. The timing
 * tests log through a queue, drain it and then read the files, so logging must come before
 * reading. The notice tests hold the function against literal results and against a second version
 * built on kNoticePattern; once the literal table has tied both to known answers, generated pages
 * check that they agree elsewhere.
 */
#include "turnlog/timing.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orv/patterns.h"
#include "orv/uri.h"
#include "platform/logging.h"
#include "support/temp_env.h"

namespace velmora::turnlog {
namespace {

using testing::lines_of;
using testing::read_file;

class TimingLines : public ::testing::Test {
 protected:
  // Draining comes first because messages wait in the queue until then; a file read earlier could
  // lack them.
  std::vector<std::string> log(const std::string& name) {
    platform::drain_log_queue(chan_);
    return lines_of(read_file(env_.dir() + "/" + name));
  }
  // The debug lines without their time stamps.
  std::vector<std::string> debug_messages() {
    std::vector<std::string> out;
    // The stamp is cut by its fixed width of 38 characters. If that width changes, this number
    // must follow; a line shorter than that makes substr throw.
    for (const auto& line : log(platform::kDebugLogFile)) out.push_back(line.substr(38));
    return out;
  }

  testing::TempEnv env_;
  // Must precede ref_, which is built from it.
  orv::LogChan chan_ = std::make_shared<orv::LogQueue>();
  orv::RefType ref_ = orv::logging_only_record(chan_);
};

TEST_F(TimingLines, IntervalIsMillisecondsInASevenCharacterField) {
  // The field is (end - start) * 1000 with one decimal, padded on the left to seven characters.
  // For example, 123.45678 seconds gives 123456.78, written as 123456.8, which takes eight. An end
  // before the start gives a negative value.
  struct Case {
    double end, start;
    const char* field;
  } cases[] = {
      {1000.0, 1000.0, "    0.0"},
      {1000.0 + 123.45678, 1000.0, "123456.8"},  // wider than the field: written whole
      {1000.0, 1000.0015, "   -1.5"},
      {1000.25, 1000.0, "  250.0"},
  };
  for (const auto& c : cases) log_time_interval(ref_, "setup turn log data", c.end, c.start);

  auto timing = log("timing-log.txt");
  auto debug = debug_messages();
  // Stops here on a wrong line count, since the loop below indexes both lists by case.
  ASSERT_EQ(timing.size(), std::size(cases));
  ASSERT_EQ(debug.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string field = cases[i].field;
    EXPECT_EQ(timing[i], "  [" + field + "ms] setup turn log data");
    EXPECT_EQ(debug[i], "logtime interval: setup turn log data [" + field + "ms]");
  }
}

TEST_F(TimingLines, UrlTimeNamesTheUriWithItsLabel) {
  auto uri = orv::make_uri("http://www.example.test/fight.php?action=attack");
  log_url_time(ref_, "request", uri);
  // The label appears only in the timing log; the debug line has its own fixed prefix.
  EXPECT_EQ(log("timing-log.txt"), std::vector<std::string>{"request: http://www.example.test/fight.php?action=attack"});
  EXPECT_EQ(debug_messages(), std::vector<std::string>{"logtime url: http://www.example.test/fight.php?action=attack"});
}

// The notice placement as the pattern itself decides it.
std::string notice_by_pattern(std::string_view colour, std::string_view message, std::string_view page) {
  // Exactly one match with five groups counts as a hit; otherwise a bare notice goes in front of
  // the page. The groups are joined again in order, so the page's own text is kept. For "a",
  // marker, "x", end tags, g[0] is "a" and the notice follows it.
  auto matches = orv::getMatches(kNoticePattern, page);
  std::string c(colour), m(message);
  if (matches.size() == 1 && matches[0].size() == 5) {
    const auto& g = matches[0];
    // The message goes in unescaped here, unlike in add_page_notice, so comparisons must use
    // messages without markup characters.
    return g[0] + "<center><table width=95%><tr><td><pre style=\"color: " + c + "\">" + m +
           "</pre></td></tr></table></center>" + "<br>" + g[1] + g[2] + g[3] + g[4];
  }
  return "<pre style=\"color: " + c + "\">" + m + "</pre>" + std::string(page);
}

const std::string kMarker = "<div style='overflow: auto'><center><table";
const std::string kEnd = "</body></html>";

TEST(PageNotice, PlacedBeforeTheMainTableOrInFrontOfThePage) {
  const std::string table_notice =
      "<center><table width=95%><tr><td><pre style=\"color: red\">Oops</pre></td></tr></table></center><br>";
  const std::string plain_notice = "<pre style=\"color: red\">Oops</pre>";
  // The framed notice needs at least one character before the marker and one between it and later
  // end tags; line breaks count. The last marker that qualifies wins: with two complete ones the
  // second is chosen, but if the second touches the end tags the first is.
  struct Case {
    const char* name;
    std::string page;
    std::string expected;
  } cases[] = {
      {"empty page", "", plain_notice},
      {"ordinary page", "<html><body>" + kMarker + ">x</table>" + kEnd + "\n",
       "<html><body>" + table_notice + kMarker + ">x</table>" + kEnd + "\n"},
      {"marker at the very start", kMarker + ">x" + kEnd, plain_notice + kMarker + ">x" + kEnd},
      {"no end tags", "<b>" + kMarker + ">x</body>", plain_notice + "<b>" + kMarker + ">x</body>"},
      {"end tags directly after the marker", "a" + kMarker + kEnd, plain_notice + "a" + kMarker + kEnd},
      {"one character between", "a" + kMarker + "x" + kEnd, "a" + table_notice + kMarker + "x" + kEnd},
      {"marker twice", "a" + kMarker + "1" + kEnd + "b" + kMarker + "2" + kEnd,
       "a" + kMarker + "1" + kEnd + "b" + table_notice + kMarker + "2" + kEnd},
      {"second marker too close to the last end tags", "a" + kMarker + "1" + kMarker + kEnd,
       "a" + table_notice + kMarker + "1" + kMarker + kEnd},
      {"marker and end tags on different lines", "<body>\n" + kMarker + "\n<tr>\n</table>\n" + kEnd + "\n",
       "<body>\n" + table_notice + kMarker + "\n<tr>\n</table>\n" + kEnd + "\n"},
      {"end tags only before the marker", "a" + kEnd + "b" + kMarker + "c",
       plain_notice + "a" + kEnd + "b" + kMarker + "c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(add_error_notice("Oops", c.page), c.expected) << c.name;
    EXPECT_EQ(notice_by_pattern("red", "Oops", c.page), c.expected) << c.name << " (pattern)";
  }
}

TEST(PageNotice, TheMessageIsEscapedAndTheColourInsertedUnchanged) {
  // The x and y supply the characters the pattern needs around the marker; without them the bare
  // form would appear.
  std::string page = "x" + kMarker + "y" + kEnd;
  std::string message = "<b>Error: \"state\" & more</b> near '<eof>'";
  std::string shown = "&lt;b&gt;Error: &quot;state&quot; &amp; more&lt;/b&gt; near &#39;&lt;eof&gt;&#39;";
  EXPECT_EQ(add_page_notice("#00ff00", message, page),
            "x<center><table width=95%><tr><td><pre style=\"color: #00ff00\">" + shown +
                "</pre></td></tr></table></center><br>" + kMarker + "y" + kEnd);
  EXPECT_EQ(add_page_notice("blue", message, "plain"), "<pre style=\"color: blue\">" + shown + "</pre>plain");
}

// Pages built from pieces that make the placement hard (markers and end tags
// next to each other, partial tags, line breaks) agree with the pattern.
TEST(PageNotice, AgreesWithThePatternOnGeneratedPages) {
  const std::vector<std::string> pieces = {kMarker, kEnd, kEnd, "x", "\n", "<div", "</body>", "</html>", ""};
  // A fixed seed makes the engine repeat its numbers, so a failing page comes back on the next run
  // with the same library.
  std::mt19937 random(20110304);
  // Both bounds are inclusive: a page has zero to seven pieces, so the empty page is covered too.
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), count(0, 7);
  for (int i = 0; i < 3000; ++i) {
    std::string page;
    for (size_t n = count(random); n > 0; --n) page += pieces[pick(random)];
    ASSERT_EQ(add_page_notice("red", "m", page), notice_by_pattern("red", "m", page)) << page;
  }
}

}  // namespace
}  // namespace velmora::turnlog
