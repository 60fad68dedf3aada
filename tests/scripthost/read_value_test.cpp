/*
 * Checks the reader that turns text in Haskell's show notation into typed values. read_maybe
 * answers nullopt for text that doesn't fit the wanted type, while read_e throws a ReadError
 * naming that type. White space is accepted in front of a value but not after it.
 */
#include "scripthost/read_value.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::scripthost {
namespace {

using Groups = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;
using Records = std::vector<orv::Params>;

TEST(ReadValue, ShapesReadStrictlyWithLeadingWhiteSpaceOnly) {
  EXPECT_EQ(read_maybe<std::int64_t>(" \n-12"), -12);
  EXPECT_EQ(read_maybe<std::int64_t>("-12 "), std::nullopt);
  EXPECT_EQ(read_maybe<std::int64_t>("\"1\""), std::nullopt);
  // "\200" is a decimal escape, byte 0xC8, and "\&" ends it so that the 5 stays a separate
  // character. The expected literal is split for the same reason, since C++ would read "\xc85" as
  // one escape.
  EXPECT_EQ(read_maybe<std::string>("\"a\\200\\&5\""), "a\xc8" "5");
  // A string is a list of characters here, so "[]" reads as the empty string; the reverse, "\"\""
  // as a list of strings, is refused below.
  EXPECT_EQ(read_maybe<std::string>("[]"), "");
  EXPECT_EQ(read_maybe<std::vector<std::string>>("[\"a\",\"b\"]"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_maybe<std::vector<std::string>>("\"\""), std::nullopt);
  EXPECT_EQ(read_maybe<std::vector<std::string>>("[\"a\"]\n"), std::nullopt);
  EXPECT_EQ(read_maybe<Groups>("[(\"g\",[1,-2]),((\"h\",[]))]"), (Groups{{"g", {1, -2}}, {"h", {}}}));
  EXPECT_EQ(read_maybe<Groups>("[(\"g\",[1,-2],3)]"), std::nullopt);
  EXPECT_EQ(read_maybe<Records>("[[(\"id\",\"1\")],[]]"), (Records{{{"id", "1"}}, {}}));
  // The third bracket stands where a pair must open, so deep nesting is simply refused.
  EXPECT_EQ(read_maybe<Records>(std::string(300, '[') + std::string(300, ']')), std::nullopt);
}

TEST(ReadValue, ReadEFailuresNameTheShape) {
  struct Case {
    std::function<void()> read;
    const char* message;
  };
  // The message quotes the input unless a second argument is given, which then takes its place.
  const Case cases[] = {
      {[] { read_e<std::int64_t>("x1"); }, "read_e error: for type Int: \"x1\""},
      {[] { read_e<std::vector<std::string>>("[1]", "cache/data/semirares"); },
       "read_e error: for type [String]: cache/data/semirares"},
      {[] { read_e<Groups>("[]x"); }, "read_e error: for type [(String,[Int])]: \"[]x\""},
      {[] { read_e<Records>(""); }, "read_e error: for type [[(String,String)]]: \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.read();
      ADD_FAILURE() << "no failure";
    } catch (const ReadError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace velmora::scripthost
