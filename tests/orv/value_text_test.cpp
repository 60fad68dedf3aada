#include "orv/value_text.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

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

// Reading strings: nullopt marks text the reader must refuse.
struct StringReadCase {
  std::string text;
  std::optional<std::string> value;
};

TEST(ValueTextRead, StringEscapes) {
  const StringReadCase cases[] = {
      {R"("")", ""},
      {R"("a\\nb")", "a\\nb"},
      {R"("\233\&1")", "\xe9" "1"},
      // A code past the bytes gives its UTF-8 bytes.
      {R"("\2331")", "\xe0\xa4\x9b"},
      {R"("\1234\8364\&5")", "\xd3\x92\xe2\x82\xac" "5"},
      {R"("\256\2047\2048\65535\65536")", "\xc4\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80"},
      {R"("\1114111\&1")", "\xf4\x8f\xbf\xbf" "1"},
      {R"("\SO\&H")", "\x0eH"},
      {R"("\SOH")", "\x01"},  // the longest name, not SO followed by H
      {R"("\SOHH")", "\x01H"},
      {R"("\SOX")", "\x0eX"},
      {R"("\DC1\DC4\DEL\DLE")", "\x11\x14\x7f\x10"},
      {R"("\DC5")", std::nullopt},
      {R"("\BEL\BS\HT\LF\VT\FF\CR\SP")", "\a\b\t\n\v\f\r "},
      {R"("\ESC\EM\ETX\ETB\EOT\ENQ")", "\x1b\x19\x03\x17\x04\x05"},
      {R"("\NUL\&0")", "\x00" "0"s},
      {R"("\^@\^A\^[\^_")", "\x00\x01\x1b\x1f"s},
      {R"("\^a")", std::nullopt},
      {R"("\x41\o101\65\x4a\xff\o377")", "AAAJ\xff\xff"},
      {R"("\x100\x10FFFF")", "\xc4\x80\xf4\x8f\xbf\xbf"},
      {R"("\x110000")", std::nullopt},
      {R"("\o4200000")", std::nullopt},
      {R"("\x")", std::nullopt},
      {R"("\o8")", std::nullopt},
      {R"("\1114112")", std::nullopt},
      {R"("\99999999999999999999999")", std::nullopt},  // no overflow into a small code
      {R"("\'\"\\")", "'\"\\"},
      {"\"a\\ \n\t \\b\"", "ab"},  // a gap stands for nothing
      {R"("a\ b")", std::nullopt},  // a gap must be closed by a backslash
      {R"("a\&\&b")", "ab"},
      {R"("\q")", std::nullopt},
      {R"("\ABC")", std::nullopt},
      {R"("abc)", std::nullopt},
      {R"("abc\")", std::nullopt},
      {"\"line\nbreak\"", std::nullopt},  // control codes only as escapes
      {"\"\xe9\"", "\xe9"},
      {R"((("x")))", "x"},
      {" \n\t\"x\"", "x"},
      {"[]", ""},  // the empty list of characters is the empty string
      {R"(["x"])", std::nullopt},
      {"x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_string(c.text), c.value) << c.text;
}

// Reading values of any shape; the expected value is given as the writer's text.
struct ParseCase {
  std::string text;
  std::optional<std::string> shown;
};

TEST(ValueTextRead, Shapes) {
  const ParseCase cases[] = {
      {"0", "0"},
      {"007", "7"},
      {"-3", "-3"},
      {"- 3", "-3"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"3.5", std::nullopt},
      {"1e3", std::nullopt},
      {"--3", std::nullopt},
      {"True", "True"},
      {"Truex", std::nullopt},
      {"true", std::nullopt},
      {" [ ( \"a\" , \"b\" ) , ((\"c\",(\"d\"))) ] ", std::nullopt},  // trailing blank
      {" [ ( \"a\" , \"b\" ) , ((\"c\",(\"d\"))) ]", R"([("a","b"),("c","d")])"},
      {"[-1,-2,(-3)]", "[-1,-2,-3]"},
      {"(-1,\"x\",False)", R"((-1,"x",False))"},
      {"[1,]", std::nullopt},
      {"[,1]", std::nullopt},
      {"[1 2]", std::nullopt},
      {"[1", std::nullopt},
      {"(1,2", std::nullopt},
      {"()", std::nullopt},
      {"(1)(2)", std::nullopt},
      {"Nothing", "Nothing"},
      {"Just 3", "Just 3"},
      {"Just(3)", "Just 3"},
      {"Just -3", std::nullopt},
      {"Just (-3)", "Just (-3)"},
      {"Just Just 3", std::nullopt},
      {"Just (Just 3)", "Just (Just 3)"},
      {"Just Nothing", "Just Nothing"},
      {"Just \"x\"", R"(Just "x")"},
      {"Just3", std::nullopt},
      {"Just", std::nullopt},
      {"Just fromList []", "Just fromList []"},
      {"Just (fromList [])", "Just fromList []"},
      {"fromList []", "fromList []"},
      {"fromList[]", "fromList []"},
      {"(fromList ([]))", "fromList []"},
      {"fromList", std::nullopt},
      {"fromList [1]", std::nullopt},
      {"fromList [(1,2,3)]", std::nullopt},
      {"fromList \"ab\"", std::nullopt},
      // Keys come out sorted; a key written twice keeps its later value.
      {R"(fromList [("b","1"),("a","2"),("ab","3"),("b","4")])",
       R"(fromList [("a","2"),("ab","3"),("b","4")])"},
      {"fromList [(2,True),(-1,False)]", "fromList [(-1,False),(2,True)]"},
  };
  for (const auto& c : cases) {
    const auto v = parse(c.text);
    EXPECT_EQ(v ? std::optional<std::string>(show(*v)) : std::nullopt, c.shown) << c.text;
  }
}

TEST(ValueTextRead, TrailingPolicy) {
  const std::string pairs = R"([("a","b")])";
  struct Case {
    std::string text;
    Trailing trailing;
    bool ok;
  } const cases[] = {
      {pairs, Trailing::Strict, true},
      {"  \n" + pairs, Trailing::Strict, true},
      {pairs + "\n", Trailing::Strict, false},
      {pairs + " ", Trailing::Strict, false},
      {pairs, Trailing::OneLineFeed, true},
      {pairs + "\n", Trailing::OneLineFeed, true},
      {pairs + "\n\n", Trailing::OneLineFeed, false},
      {pairs + " \n", Trailing::OneLineFeed, false},
      {pairs + "\r\n", Trailing::OneLineFeed, false},
      {pairs + "x", Trailing::OneLineFeed, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_pairs(c.text, c.trailing).has_value(), c.ok) << c.text;
  }
}

std::string nested(const std::string& open, const std::string& inner, const std::string& close,
                   int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += inner;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

TEST(ValueTextRead, NestingIsBounded) {
  EXPECT_TRUE(parse(nested("[", "", "]", kMaxDepth)));
  EXPECT_FALSE(parse(nested("[", "", "]", kMaxDepth + 1)));
  EXPECT_TRUE(parse(nested("(", "1", ")", kMaxDepth)));
  EXPECT_FALSE(parse(nested("(", "1", ")", kMaxDepth + 1)));
  EXPECT_FALSE(parse(nested("Just (", "1", ")", kMaxDepth)));
  // Far beyond the limit, open or closed, the read fails instead of the stack.
  for (const char* open : {"[", "(", "Just (", "fromList [("}) {
    EXPECT_FALSE(parse(nested(open, "", "", 200'000)));
  }
  EXPECT_FALSE(parse(nested("[", "", "]", 200'000)));
}

TEST(ValueTextRead, TypedReadersCheckTheShape) {
  EXPECT_EQ(read_int("-42"), -42);
  EXPECT_EQ(read_int(R"("42")"), std::nullopt);
  EXPECT_EQ(read_string_list(R"(["a",[],"b"])"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(read_pairs(R"([("a","b"),("a","c")])"), (Params{{"a", "b"}, {"a", "c"}}));
  EXPECT_EQ(read_pairs(R"([("a","b","c")])"), std::nullopt);
  EXPECT_EQ(read_pairs(R"([("a",1)])"), std::nullopt);
  EXPECT_EQ(read_pairs(R"(fromList [("a","b")])"), std::nullopt);
  EXPECT_EQ(read_opt_pairs("Just []"), std::optional<OptParams>(Params{}));
  EXPECT_EQ(read_opt_pairs("Nothing"), std::optional<OptParams>(OptParams()));
  EXPECT_EQ(read_string_map(R"([("a","b")])"), std::nullopt);
  EXPECT_EQ(read_string_map("fromList [(1,\"b\")]"), std::nullopt);
}

TEST(ValueTextRoundTrip, EveryPairOfBytes) {
  // Each byte before each other byte covers every escape and its "\&" rule.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string s{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(read_string(show_string(s)), s) << show_string(s);
    }
  }
}

// Keys that differ only past the byte range stay two keys, and what such a text
// reads as is written and read again as the same bytes.
TEST(ValueTextRoundTrip, CharactersPastTheBytes) {
  const auto m = read_string_map(R"(fromList [("\8364","euro"),("\172","not"),("\1234","cyrillic")])");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::map<std::string, std::string>{
                    {"\xac", "not"}, {"\xd3\x92", "cyrillic"}, {"\xe2\x82\xac", "euro"}}));
  const std::string shown = show_string_map(*m);
  EXPECT_EQ(shown, R"(fromList [("\172","not"),("\211\146","cyrillic"),("\226\130\172","euro")])");
  EXPECT_EQ(read_string_map(shown), m);
}

TEST(ValueTextRoundTrip, Shapes) {
  std::string all;
  for (int c = 255; c >= 0; --c) all += static_cast<char>(c);
  const Params params{{"name", all}, {"", "\\n"}, {"q", "\"x\""}};
  EXPECT_EQ(read_pairs(show_pairs(params)), params);
  EXPECT_EQ(read_opt_pairs(show_opt_pairs(params)), std::optional<OptParams>(params));

  const std::map<std::string, std::string> m{{"a", "1"}, {"ab", all}, {"\xff", ""}, {"", "e"}};
  EXPECT_EQ(read_string_map(show_string_map(m) + "\n", Trailing::OneLineFeed), m);

  EXPECT_EQ(parse(show_opt_string_list({std::nullopt, "", all})),
            Value::list({Value::nothing(), Value::just(Value::string("")), Value::just(Value::string(all))}));

  const Value v = Value::list({
      Value::tuple({Value::integer_value(INT64_MIN), Value::string(show_string(all)),
                    Value::bool_value(true)}),
      Value::just(Value::just(Value::integer_value(-1))),
      Value::just(Value::map({Value::tuple({Value::string("k"), Value::nothing()})})),
      Value::list({}),
  });
  EXPECT_EQ(parse(show(v)), v);
}

}  // namespace
}  // namespace velmora::orv::vt
