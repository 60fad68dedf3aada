/*
 * Checks the turning of a printed list of string pairs, in Haskell's show form, into Lua source
 * that builds the same list. Some tests compare the source text itself, others run it through
 * loadstring and compare the bytes that come out. Text of another shape must give an empty string
 * and one console line, never a crash.
 */
#include "scripthost/table_text.h"

#include <gtest/gtest.h>

#include "orv/value_text.h"
#include "scripthost/function_sets.h"
#include "script_host_fixture.h"

namespace velmora::scripthost {
namespace {

TEST_F(ScriptHostTest, PairListsBecomeLuaSource) {
  struct Case {
    std::string text;
    std::string source;
  };
  // Haskell's \& only ends a numeric escape: "\200\&5" is byte 200 and then the digit 5. Lua reads
  // at most three digits, so "\2005" means the same, and NUL before a 1 must be padded to "\0001".
  const Case cases[] = {
      {"[]", "return {  }"},
      {"[(\"a\",\"b\")]", "return { [1] = { key = \"a\", value = \"b\" } }"},
      {" \n [ ( \"k\" , \"1\" ) , (\"k\",\"2\") ]",
       "return { [1] = { key = \"k\", value = \"1\" }, [2] = { key = \"k\", value = \"2\" } }"},
      {"[(\"q\\\"\\\\\\n\",\"\\200\\&5\")]", "return { [1] = { key = \"q\\\"\\\\\\n\", value = \"\\2005\" } }"},
      {"[(\"\\SOH\\DEL\\NUL\\&1\",\"\\ESC\\r\\t9\")]",
       "return { [1] = { key = \"\\001\\127\\0001\", value = \"\\027\\r\\t9\" } }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_table_string(c.text), c.source);
  }
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(ScriptHostTest, TextOfAnotherShapeGivesNothingAndAConsoleLine) {
  // White space before the list is accepted above, but after it even one space or newline is
  // refused.
  const std::string texts[] = {"[(\"a\",\"b\")]\n", "[(\"a\",\"b\")] ", "[(\"a\",1)]", "[\"a\"]", "", "[(\"a\",\"b\")"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_table_string(text), "");
  }
  std::vector<std::string> expected;
  // The refused text is itself printed in escaped form, so a newline in it cannot break the
  // console line.
  for (const std::string& text : texts) expected.push_back(kParseTableStringError + orv::vt::show_string(text));
  EXPECT_EQ(console.lines(), expected);
}

TEST_F(ScriptHostTest, TheParamsGlobalReadsBackIntoTheParamsTableItCameFrom) {
  // The third pair carries a quote, a backslash, white space and a byte above 127, each of which
  // must survive both the escaping and the URL encoding.
  orv::Params params = {{"a", "1"}, {"b", "x y"}, {"q\"", "\\ \t\n\xe9"}};
  const char* chunk =
      "local t = loadstring(parse_table_string(params))()\n"
      "return #t, t[1].key, t[1].value, t[3].key, t[3].value, make_href('/p.php', t)";
  EXPECT_EQ(values(kKindPrinter, chunk, {{"params", orv::vt::show_pairs(params)}}),
            (ReturnedValues{"3", "a", "1", "q\"", "\\ \t\n\xe9", "/p.php?a=1&b=x+y&q%22=%5C+%09%0A%E9"}));
}

// Every byte, each followed by a digit that a shorter escape would swallow.
TEST_F(ScriptHostTest, TheSourceEvaluatesToExactlyTheBytesOfEveryPair) {
  orv::Params params;
  std::string all;
  for (int b = 0; b < 256; ++b) {
    // For byte 1 the key is "\1" followed by "7". Written as "\17" it would read back as the
    // single byte 17.
    params.emplace_back(std::string(1, static_cast<char>(b)) + "7", std::string(1, static_cast<char>(b)) + "0");
    all += params.back().first + params.back().second;
  }
  const char* chunk =
      "local t = loadstring(parse_table_string(params))()\n"
      "local parts = {}\n"
      "for i, entry in ipairs(t) do parts[#parts + 1] = entry.key .. entry.value end\n"
      "return #t, table.concat(parts)";
  EXPECT_EQ(values(kKindPrinter, chunk, {{"params", orv::vt::show_pairs(params)}}), (ReturnedValues{"256", all}));
}

TEST_F(ScriptHostTest, DeepValueTextIsRefusedWithoutACrash) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(text(kKindPrinter, "return parse_table_string(deep) == '' and 'refused' or 'read'", {{"deep", deep}}),
            "refused");
}

}  // namespace
}  // namespace velmora::scripthost
