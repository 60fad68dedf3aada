/*
 * Calls host functions from short chunks and checks what reaches the script, the console and the
 * script log. Two families behave differently: stack functions print a failure on the console and
 * log each successful call, while typed functions check their arguments in Lua's manner and raise
 * errors without a console line. The later tests cover text that scripts write themselves, which
 * passes through a console that masks sensitive values.
 */
#include "scripthost/host_functions.h"

#include <gtest/gtest.h>

#include "scripthost/function_sets.h"
#include "script_host_fixture.h"

namespace velmora::scripthost {
namespace {

TEST_F(ScriptHostTest, AStackFunctionThatFailsPrintsItsErrorAndRaisesItsText) {
  // The false from pcall shows as nullopt, and the raised text follows as the second value.
  EXPECT_EQ(values(kKindPrinter, "return pcall(make_href)"),
            (ReturnedValues{std::nullopt, "user error (Not enough parameters to make_href)"}));
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"lua error: user error (Not enough parameters to make_href)"}));
  // The runluafunction line stands for a call that returned, so a failed call must not leave one.
  for (const std::string& line : lua_log()) EXPECT_FALSE(line.starts_with("runluafunction")) << line;
}

TEST_F(ScriptHostTest, AStackFunctionThatReturnsLogsItsName) {
  EXPECT_EQ(values(kKindPrinter, "return make_href('/a.php'), make_href('/b.php')"),
            (ReturnedValues{"/a.php", "/b.php"}));
  std::vector<std::string> log = lua_log();
  // One line for the run and one for each of the two calls.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "runluafunction make_href");
  EXPECT_EQ(log[2], "runluafunction make_href");
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(ScriptHostTest, TypedFunctionsTakeStringsOrNumbersAndRaiseArgumentErrors) {
  orv::StateMaps maps;
  // The key is the text "12", so the lookup with the number 12 below works only if the number is
  // converted to a string.
  maps.day = {{"12", "twelve"}};
  give_state(std::move(maps));
  EXPECT_EQ(text(kKindPrinter, "return get_state('day', 12)"), "twelve");
  // Only the end is compared, because the chunk's name stands before ":1:".
  struct Case {
    const char* call;
    const char* message_end;
  };
  const Case cases[] = {
      {"get_state(nil, 'x')", ":1: bad argument #1 to 'get_state' (string expected, got nil)"},
      {"get_state('day', {})", ":1: bad argument #2 to 'get_state' (string expected, got table)"},
      {"velmora_debug_print()", ":1: bad argument #1 to 'velmora_debug_print' (string expected, got no value)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The inner function puts the call on a line of Lua code, the line that ":1:" names.
    ReturnedValues got = values(kKindPrinter, std::string("return pcall(function() return ") + c.call + " end)");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::nullopt);
    EXPECT_TRUE(got[1] && got[1]->ends_with(c.message_end)) << got[1].value_or("");
  }
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(ScriptHostTest, ATypedFunctionThatFailsRaisesItsTextWithoutAConsoleLine) {
  // No state is given in this test, which is what makes get_state fail.
  EXPECT_EQ(values(kKindPrinter, "return pcall(get_state, 'day', 'k')"),
            (ReturnedValues{std::nullopt, "user error (Error: Trying to get state \"k\" before state is available.)"}));
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(ScriptHostTest, DebugPrintWritesTheScriptLog) {
  // Lua keeps all results of the last call in a return list, so exactly two values show that debug
  // print returns one nil and not nothing.
  EXPECT_EQ(values(kKindWhenever, "return velmora_debug_print('two\\nlines'), velmora_debug_print(7)"),
            (ReturnedValues{std::nullopt, std::nullopt}));
  // A line break in the text starts a new log line, and that line has no prefix.
  EXPECT_EQ(lua_log(),
            (std::vector<std::string>{"run_lua_code:scripts/test.lua [Nothing, param length 0, no text]",
                                      "velmora_debug_print: two", "lines", "velmora_debug_print: 7"}));
}

TEST_F(ScriptHostTest, PrintGoesThroughTheMaskingConsole) {
  // Arguments are joined with tabs, __tostring is honoured, and print() gives an empty line.
  // Unlike the host functions, whose type is "userdata", print must still have type "function".
  EXPECT_EQ(text(kKindPrinter,
                 "local t = setmetatable({}, {__tostring = function() return 'shown' end})\n"
                 "print('/x.php?pwd=0a1b', 2, nil, t)\nprint()\nreturn type(print)"),
            "function");
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"/x.php?pwd=********\t2\tnil\tshown", ""}));

  // As in standard Lua, a __tostring that gives something other than a string is an error.
  script_result_error failed =
      failure(kKindPrinter, "print(setmetatable({}, {__tostring = function() return {} end}))");
  EXPECT_NE(failed.message.find("'tostring' must return a string to 'print'"), std::string::npos) << failed.message;
}

// The io library's standard handles write console lines too, masked: whatever
// way a script takes to them, a line at a time, and what it leaves without a
// line end once the run is over. Other files are still files.
TEST_F(ScriptHostTest, StandardOutputAndErrorGoThroughTheMaskingConsole) {
  EXPECT_EQ(text(kKindPrinter,
                 "io.write('a ', 1, ' /x.php?pwd=0a1b\\nsecond')\n"
                 "io.stdout:write(' half\\n')\n"
                 "io.output():write('Cookie: PHPSESSID=abc123\\n')\n"
                 "io.stderr:write('password=hunter2\\n', 'err tail')\n"
                 "local f = assert(io.open('plain.txt', 'w')); f:write('pwd=kept\\n'); f:close()\n"
                 "io.write('open end')\n"
                 "return tostring(io.stdout:close())"),
            "nil");
  // "second" has no line end when first written, so it waits and joins " half" from the next
  // write, although that one goes through io.stdout instead of io.write.
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{"a 1 /x.php?pwd=********", "second half", "Cookie: PHPSESSID=********",
                                      "open end"}));
  EXPECT_EQ(console.error_lines(), (std::vector<std::string>{"password=********", "err tail"}));
  // The same kind of text stays unmasked in a file the script opened itself.
  EXPECT_EQ(testing::read_file("plain.txt"), "pwd=kept\n");
}

}  // namespace
}  // namespace velmora::scripthost
