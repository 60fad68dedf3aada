/*
 * Pins down the text form of an update stamp, a quoted identification and a UTC time in
 * parentheses, by writing values out and reading them back. Times and spans are pairs of whole
 * seconds and picoseconds, and both directions must agree on a time exactly. The writer has one
 * form, while the reader also takes white space and extra parentheses around the parts. Text that
 * strays further gives an empty optional, not an exception.
 */
#include "gamedata/update_stamp.h"

#include <gtest/gtest.h>

namespace velmora::gamedata {
namespace {

// Picoseconds in one second, so kPico / 4 is a quarter of a second and shows as .25.
constexpr std::int64_t kPico = 1'000'000'000'000;

// Each time goes through the writer and back through the reader. A count of 1000 picoseconds needs
// leading zeros, .000000001, and a zero fraction drops the point as well.
TEST(UpdateStamp, TimesAreWrittenWithTheirFractionWithoutTrailingZeros) {
  struct Case {
    UtcTime time;
    const char* shown;
  };
  const Case cases[] = {
      {{0, 0}, "1970-01-01 00:00:00 UTC"},
      {{1709967902, kPico / 4}, "2024-03-09 07:05:02.25 UTC"},
      {{951782400, 1000}, "2000-02-29 00:00:00.000000001 UTC"},
      {{253402300799, 999'999'999'999}, "9999-12-31 23:59:59.999999999999 UTC"},
      {{253402300800, 0}, "10000-01-01 00:00:00 UTC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show_utc_time(c.time), c.shown);
    std::optional<UpdateStamp> back = read_update_stamp("(\"id\"," + std::string(c.shown) + ")");
    ASSERT_TRUE(back) << c.shown;
    EXPECT_EQ(back->time, c.time) << c.shown;
  }
}

TEST(UpdateStamp, StampReadsBackItsIdentificationAndTime) {
  // The quotes inside the identification are escaped with backslashes, and its comma must not be
  // taken for the one before the time.
  UpdateStamp stamp{"velmora/1.0 \"x\", y", {1709967902, 5 * kPico / 10}};
  std::string shown = show_update_stamp(stamp);
  EXPECT_EQ(shown, "(\"velmora/1.0 \\\"x\\\", y\",2024-03-09 07:05:02.5 UTC)");
  std::optional<UpdateStamp> back = read_update_stamp(shown);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->identification, stamp.identification);
  EXPECT_EQ(back->time, stamp.time);

  back = read_update_stamp(" \n( \"a\" ,\t2024-03-09 07:05:02 UTC )");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->identification, "a");
}

TEST(UpdateStamp, ExtraParenthesesAroundAnyPartRead) {
  for (const char* text : {
           "((\"a\",2024-03-09 07:05:02 UTC))",
           "(\"a\",(2024-03-09 07:05:02 UTC))",
           "((\"a\"),2024-03-09 07:05:02 UTC)",
           " ( ( ((\"a\")) , ((2024-03-09 07:05:02 UTC)) ) )",
           "(((\"a\",( 2024-03-09 07:05:02 UTC )\t)\n))",
       }) {
    std::optional<UpdateStamp> back = read_update_stamp(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->identification, "a") << text;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(back->time, (UtcTime{1709967902, 0})) << text;
  }
}

// Reading checks the calendar too: 29 February reads for 2000 but not for 2023. A five-digit year
// reads, a ten-digit one does not.
TEST(UpdateStamp, AnythingElseDoesNotRead) {
  for (const char* text : {
           "(\"a\",2024-03-09 07:05:02 UTC)\n",  // nothing may follow
           "(\"a\",2024-03-09 07:05:02 UTC) ",
           "failed",
           "",
           "(\"a\",2024-03-09 07:05:02)",
           "(\"a\",2024-3-09 07:05:02 UTC)",
           "(\"a\",24-03-09 07:05:02 UTC)",
           "(\"a\",2024-02-30 07:05:02 UTC)",
           "(\"a\",2023-02-29 07:05:02 UTC)",
           "(\"a\",2024-13-01 07:05:02 UTC)",
           "(\"a\",2024-03-09 24:00:00 UTC)",
           "(\"a\",2024-03-09 07:05:02. UTC)",
           "(\"a\",2024-03-09 07:05:02 GMT)",
           "(\"a\",1234567890-03-09 07:05:02 UTC)",
           "(a,2024-03-09 07:05:02 UTC)",
           "(\"a\"2024-03-09 07:05:02 UTC)",
           "(\"a\",2024-03-09 07:05:02 UTC,\"b\")",
           "[\"a\",2024-03-09 07:05:02 UTC]",
           // parentheses that do not pair up
           "((\"a\",2024-03-09 07:05:02 UTC)",
           "(\"a\",2024-03-09 07:05:02 UTC))",
           "(\"a\",(2024-03-09 07:05:02 UTC)",
           "((\"a\",2024-03-09 07:05:02 UTC)))",
           "(\"a\",2024-03-09 (07:05:02) UTC)",
           "(\"a\",2024-03-09 07:05:02 UTC())",
           "(()\"a\",2024-03-09 07:05:02 UTC)",
           "((\"a\",2024-03-09 07:05:02 UTC)) ",
       }) {
    EXPECT_FALSE(read_update_stamp(text)) << text;
  }
}

// The fraction counts upward from the whole seconds even below zero, so {-6, 3 * kPico / 4} is -6
// + 0.75 and shows as -5.25s.
TEST(UpdateStamp, SpansAreSecondsWithASign) {
  struct Case {
    Seconds span;
    const char* shown;
  };
  const Case cases[] = {
      {{60, 0}, "60s"},
      {{86400, 0}, "86400s"},
      {{59, kPico / 2}, "59.5s"},
      {{0, 0}, "0s"},
      {{-1, 3 * kPico / 4}, "-0.25s"},
      {{-6, 3 * kPico / 4}, "-5.25s"},
      {{-30, 0}, "-30s"},
  };
  for (const Case& c : cases) EXPECT_EQ(show_seconds(c.span), c.shown);
  EXPECT_EQ(difference({100, kPico / 4}, {40, kPico / 2}), (Seconds{59, 3 * kPico / 4}));
  // 10 - 40.5 is -30.5, held as -31 seconds plus a half so that the fraction stays non-negative.
  EXPECT_EQ(difference({10, 0}, {40, kPico / 2}), (Seconds{-31, kPico / 2}));
}

}  // namespace
}  // namespace velmora::gamedata
