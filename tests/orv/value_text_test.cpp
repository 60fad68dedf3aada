#include "orv/value_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::orv::vt {
namespace {

using namespace std::string_literals;

struct ShowCase {
  std::string raw;
  std::string shown;
};

TEST(ValueTextWrite, StringEscapes) {
  const ShowCase cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\nb", R"("a\\nb")"},  // backslash and n, not a line feed
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {"\xe9", R"("\233")"},
      {"\xc8" "5", R"("\200\&5")"},
      {"\xc8x", R"("\200x")"},
      {"\xc3\xa9", R"("\195\169")"},
      {"\x0eH", R"("\SO\&H")"},
      {"\x0eI", R"("\SOI")"},
      {"\x01H", R"("\SOHH")"},
      {"\x0f", R"("\SI")"},
      {"\x1f", R"("\US")"},
      {"\x7f", R"("\DEL")"},
      {"\x00" "1"s, R"("\NUL1")"},
      {"\x1b[0m", R"("\ESC[0m")"},
      {"~ !", R"("~ !")"},
  };
  for (const auto& c : cases) EXPECT_EQ(show_string(c.raw), c.shown) << c.shown;
}

TEST(ValueTextWrite, StringWrittenTwiceEscapesAgain) {
  EXPECT_EQ(show_string(show_string("a")), R"("\"a\"")");
  EXPECT_EQ(show_string(show_string("\\")), R"("\"\\\\\"")");
}

TEST(ValueTextWrite, CompositeShapes) {
  EXPECT_EQ(show_int(-3), "-3");
  EXPECT_EQ(show_int(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(show_bool(true), "True");
  EXPECT_EQ(show_pairs({}), "[]");
  EXPECT_EQ(show_pairs({{"a", "b"}, {"c", "d\n"}}), R"([("a","b"),("c","d\n")])");
  EXPECT_EQ(show_opt_pairs(std::nullopt), "Nothing");
  EXPECT_EQ(show_opt_pairs(Params{}), "Just []");
  EXPECT_EQ(show_opt_string("x"), R"(Just "x")");
  EXPECT_EQ(show_string_map({}), "fromList []");
  // Keys sort by byte code: a prefix first, bytes above 127 after ASCII.
  EXPECT_EQ(show_string_map({{"ab", "1"}, {"a", "2"}, {"\xe9", "3"}, {"b", ""}}),
            R"(fromList [("a","2"),("ab","1"),("b",""),("\233","3")])");
  EXPECT_EQ(show_opt_string_list({std::nullopt, "a"}), R"([Nothing,Just "a"])");
}

TEST(ValueTextWrite, JustWrapsOnlyNegativesAndPresentOptionals) {
  const ShowCase cases[] = {
      {show(Value::just(Value::integer_value(-3))), "Just (-3)"},
      {show(Value::just(Value::integer_value(3))), "Just 3"},
      {show(Value::just(Value::just(Value::string("x")))), R"(Just (Just "x"))"},
      {show(Value::just(Value::nothing())), "Just Nothing"},
      {show(Value::just(Value::map({}))), "Just fromList []"},
      {show(Value::list({Value::integer_value(-1), Value::just(Value::integer_value(-2))})),
       "[-1,Just (-2)]"},
      {show(Value::tuple({Value::integer_value(-1), Value::bool_value(false),
                          Value::string("s")})),
       R"((-1,False,"s"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.raw, c.shown);
}

}  // namespace
}  // namespace velmora::orv::vt
