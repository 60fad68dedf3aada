/*
 * Writes small Lua chunks to the script files and runs them through the entry functions, checking
 * which globals each entry sets, which host functions its chunk sees and which return values it
 * accepts. The four entries that take page text share one signature, so one table drives the same
 * checks over them. The intercept entry takes a request method instead of page text and gives a
 * page with a URI, so it has tests of its own. A test must write the script file before it calls
 * the entry, since the entry runs what the file holds at that moment.
 */
#include "scripthost/entry_points.h"

#include <gtest/gtest.h>

#include <functional>

#include "script_host_fixture.h"

namespace velmora::scripthost {
namespace {

using PageAndUri = std::pair<std::string, orv::Uri>;

// The text must parse as a URI reference, because the result is dereferenced without a check.
orv::Uri uri(const char* text) { return *orv::Uri::parse_reference(text); }

// Returns every global the entry may set, each as "name=value" or "name=nil".
const char* kShowGlobals =
    "local out = {}\n"
    "for _, name in ipairs({'path', 'query', 'params', 'requestpath', 'requestquery', 'text', 'request_type'}) do\n"
    "  out[#out + 1] = name .. '=' .. tostring(_G[name])\n"
    "end\n"
    "return table.concat(out, ' ')\n";

using PageEntry = std::function<ScriptResult<std::string>(const ScriptHostSettings&, const orv::RefType&,
                                                          const orv::Uri&, const orv::Uri&, const std::string&,
                                                          const orv::Params&)>;

// One row for each entry that takes page text. The script path is both the file a test writes and
// the label in its failure trace; the prefix is how that entry's error begins when it refuses the
// returned values.
struct PageEntryCase {
  const char* script;
  PageEntry entry;
  const char* prefix;
  const char* kind_function;  // a function only this entry's kind offers, or one every kind has
};

// The first two rows share a prefix, so the error text alone does not tell those entries apart. A
// kind_function must be a name the row's kind offers, or PageEntriesRunTheirOwnKind sees "nil".
const PageEntryCase kPageEntries[] = {
    {kProcessPageScript, run_process_page_script, "Lua call error, return values = ", "set_state"},
    {kPrinterScript, run_printer_script, "Lua call error, return values = ", "reset_fight_state"},
    {kAutomateScript, run_automate_script, "Lua automate call error, return values = ", "submit_page"},
    {kChatScript, run_chat_script, "Lua chat call error, return values = ", "get_chat_state"},
};

TEST_F(ScriptHostTest, PageEntriesSetTheirSixGlobalsAndTakeOneText) {
  for (const PageEntryCase& c : kPageEntries) {
    SCOPED_TRACE(c.script);
    testing::write_file(c.script, std::string(kShowGlobals) + "\n");
    // The two URIs differ so that swapped arguments would show: the first fills requestpath and
    // requestquery, the second path and query. The quote in the second parameter name checks that
    // params is written with escapes.
    auto result = c.entry(settings, ref, uri("/fight.php?a=1"), uri("http://game.test/main.php"), "<html>page</html>",
                          {{"a", "1"}, {"pass\"word", ""}});
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result),
              "path=/main.php query= params=[(\"a\",\"1\"),(\"pass\\\"word\",\"\")] requestpath=/fight.php "
              "requestquery=?a=1 text=<html>page</html> request_type=nil");
  }
}

TEST_F(ScriptHostTest, PageEntriesRunTheirOwnKind) {
  for (const PageEntryCase& c : kPageEntries) {
    SCOPED_TRACE(c.script);
    // An absent global has type "nil" in Lua, so "userdata" shows that the entry's kind registered
    // the function.
    testing::write_file(c.script, std::string("return type(") + c.kind_function + ")");
    auto result = c.entry(settings, ref, uri("/a.php"), uri("/a.php"), "", {});
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "userdata");
  }
}

TEST_F(ScriptHostTest, PageEntriesRefuseResultsOfAnotherShape) {
  struct Shape {
    const char* chunk;
    const char* rendering;  // "" for a success
    const char* success;
  };
  // Exactly one string or number is accepted, and a number arrives as text: 5 gives "5". No value
  // renders as [], while nil and a table both render as [Nothing], so the message does not tell
  // those two apart.
  const Shape shapes[] = {
      {"return", "[]", ""},
      {"return nil", "[Nothing]", ""},
      {"return {}", "[Nothing]", ""},
      {"return text, 'more'", "[Just \"page\",Just \"more\"]", ""},
      {"return 5", "", "5"},
      {"return 'a\"b'", "", "a\"b"},
  };
  for (const PageEntryCase& c : kPageEntries) {
    for (const Shape& s : shapes) {
      SCOPED_TRACE(std::string(c.script) + ": " + s.chunk);
      testing::write_file(c.script, s.chunk);
      auto result = c.entry(settings, ref, uri("/a.php"), uri("/a.php"), "page", {});
      // The rendering decides the branch, as success is "" in the refused rows too.
      if (*s.rendering == '\0') {
        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        EXPECT_EQ(std::get<std::string>(result), s.success);
      } else {
        ASSERT_TRUE(std::holds_alternative<script_result_error>(result));
        // For the chat script, "return nil" must give "Lua chat call error, return values =
        // [Nothing]". The detail is empty here, unlike that of a script that fails while running.
        EXPECT_EQ(std::get<script_result_error>(result), (script_result_error{std::string(c.prefix) + s.rendering, ""}));
      }
    }
  }
}

TEST_F(ScriptHostTest, EntriesPassTheRunsErrorPairsUnchanged) {
  // Level 0 keeps Lua from putting a position before the text, so the message can be compared
  // whole.
  testing::write_file(kPrinterScript, "error('printer failed', 0)");
  auto result = run_printer_script(settings, ref, uri("/a.php"), uri("/a.php"), "", {});
  ASSERT_TRUE(std::holds_alternative<script_result_error>(result));
  EXPECT_EQ(std::get<script_result_error>(result).message, "error running code (scripts/printer.lua):\nprinter failed");
  EXPECT_NE(std::get<script_result_error>(result).detail, "");
}

// The test writes no chat script. The failure comes as an exception, not as a script_result_error,
// so a caller has to handle both ways.
TEST_F(ScriptHostTest, AMissingScriptFileRaisesToTheCaller) {
  EXPECT_THROW(run_chat_script(settings, ref, uri("/a.php"), uri("/a.php"), "", {}), std::system_error);
}

TEST_F(ScriptHostTest, InterceptSetsItsFourGlobalsAndTakesAPageAndAUri) {
  // kShowGlobals ends with its return statement and a line break, which Lua skips, so the appended
  // comma and string become a second return value.
  testing::write_file(kInterceptScript, std::string(kShowGlobals) + ", 'http://game.test/x.php?b=2#top'");
  auto result = run_intercept_script(settings, ref, uri("/inv.php?which=2"), {{"which", "2"}}, "POST");
  ASSERT_TRUE(std::holds_alternative<PageAndUri>(result));
  auto [page, page_uri] = std::get<PageAndUri>(result);
  EXPECT_EQ(page,
            "path=/inv.php query=?which=2 params=[(\"which\",\"2\")] requestpath=nil requestquery=nil text=nil "
            "request_type=POST");
  EXPECT_EQ(page_uri.to_string(), "http://game.test/x.php?b=2#top");

  // A relative reference is accepted and stays as written; it is not resolved against the request
  // URI.
  testing::write_file(kInterceptScript, "return 'page', 'main.php'");
  result = run_intercept_script(settings, ref, uri("/a.php"), {}, "GET");
  ASSERT_TRUE(std::holds_alternative<PageAndUri>(result));
  EXPECT_EQ(std::get<PageAndUri>(result).second.to_string(), "main.php");
}

TEST_F(ScriptHostTest, InterceptRefusesResultsOfAnotherShape) {
  struct Shape {
    const char* chunk;
    const char* rendering;
  };
  // Two texts are needed, and the second must parse as a URI. In the last row the count and types
  // are right but the spaces make the parse fail, and the error has the same form as for a wrong
  // count.
  const Shape shapes[] = {
      {"return", "[]"},
      {"return 'page'", "[Just \"page\"]"},
      {"return 'page', nil", "[Just \"page\",Nothing]"},
      {"return nil, '/a.php'", "[Nothing,Just \"/a.php\"]"},
      {"return 'page', '/a.php', 'x'", "[Just \"page\",Just \"/a.php\",Just \"x\"]"},
      {"return 'page', 'not a uri'", "[Just \"page\",Just \"not a uri\"]"},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.chunk);
    testing::write_file(kInterceptScript, s.chunk);
    auto result = run_intercept_script(settings, ref, uri("/a.php"), {}, "GET");
    ASSERT_TRUE(std::holds_alternative<script_result_error>(result));
    EXPECT_EQ(std::get<script_result_error>(result),
              (script_result_error{std::string("Lua intercept call error, return values = ") + s.rendering, ""}));
  }
}

}  // namespace
}  // namespace velmora::scripthost
