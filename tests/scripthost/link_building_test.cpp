#include "scripthost/link_building.h"

#include <gtest/gtest.h>

#include "scripthost/function_sets.h"
#include "script_host_fixture.h"

namespace velmora::scripthost {
namespace {

// Each call is run protected; the result is the link, or "error: " + the message.
std::string href_chunk(const std::string& args) {
  return "local ok, link = pcall(make_href" + (args.empty() ? "" : ", " + args) + ")\n"
         "if ok then return link else return 'error: ' .. link end";
}

TEST_F(ScriptHostTest, MakeHrefBuildsLinksWithTheirQueryEncoded) {
  struct Case {
    const char* args;
    const char* link;
  };
  const Case cases[] = {
      {"'/fight.php'", "/fight.php"},
      {"'/fight.php', nil", "/fight.php"},
      {"'/fight.php', nil, 'ignored'", "/fight.php"},
      {"'/page.php', {{key = 'a', value = '1'}, {key = 'b', value = 'x y'}}", "/page.php?a=1&b=x+y"},
      {"'/page.php', {}", "/page.php?"},
      {"'/p.php', {{key = 'v', value = '+=&%[]'}}", "/p.php?v=%2B%3D%26%25%5B%5D"},
      // "#" and "'" are escaped too: raw, they would cut the query or the attribute.
      {"'/p.php', {{key = 'v', value = 'a#b#c'}, {key = 'w', value = \"it's\"}}", "/p.php?v=a%23b%23c&w=it%27s"},
      {"'/p.php', {{key = 'v', value = '\\\"<>\\\\\\1\\233'}}", "/p.php?v=%22%3C%3E%5C%01%E9"},
      {"'/p.php', {{key = '', value = ''}, {key = 'k', value = 'a-_.~:/?@!$()*,;'}}",
       "/p.php?=&k=a-_.~:/?@!$()*,;"},
      {"'http://u:secret@game.test:81/a/b.php#frag'", "http://u:...@game.test:81/a/b.php#frag"},
      {"'http://game.test/a/b.php#frag', {{key = 'k', value = 'v'}}", "/a/b.php?k=v"},
      {"'/p.php', {{key = 'a', value = '1'}, nil, {key = 'c', value = '3'}}", "/p.php?a=1"},
      {"'/p.php', {{key = 'a', value = '1', extra = 'x'}, {key = 'a', value = '2'}}", "/p.php?a=1&a=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(text(kKindWhenever, href_chunk(c.args)), c.link);
  }
}

TEST_F(ScriptHostTest, MakeHrefRefusals) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"", "Not enough parameters to make_href"},
      {"{}", "Wrong parameters to make_href"},
      {"true, 'x'", "Wrong parameters to make_href"},
      {"'not a url', 'x'", "make_href parameter 2 is not a table"},
      {"'/p.php', 5", "make_href parameter 2 is not a table"},
      {"5", "make_href error: unknown url 5"},
      {"'fight.php'", "make_href error: unknown url fight.php"},
      {"'/x.php?a=1'", "make_href error: unknown url /x.php?a=1"},
      {"'/x.php?'", "make_href error: unknown url /x.php?"},
      {"'/a b.php'", "make_href error: unknown url \"/a b.php\""},
      {"'/p.php', {'a'}", "Wrong types for params table"},
      {"'/p.php', {{key = 'a', value = 1}}", "Table keys/values are not strings: (TSTRING,TNUMBER)"},
      {"'/p.php', {{'a', 'b'}}", "Table keys/values are not strings: (TNUMBER,TSTRING)"},
      {"'/p.php', {{key = 'a'}}", "key or value missing from param table"},
      {"'/p.php', {{value = 'a'}}", "key or value missing from param table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(text(kKindWhenever, href_chunk(c.args)), std::string("error: user error (") + c.message + ")");
  }
}

TEST_F(ScriptHostTest, ParamsTablesReadTheirEntriesThroughTheTablesMetatable) {
  const char* chunk =
      "local entries = {{key = 'a', value = '1'}, {key = 'b', value = '2'}}\n"
      "local proxy = setmetatable({}, {__index = function(t, i) return entries[i] end})\n"
      "return make_href('/p.php', proxy)";
  EXPECT_EQ(text(kKindPrinter, chunk), "/p.php?a=1&b=2");
}

TEST(QueryLink, BuildsFromThePathAndTheEncodedParameters) {
  EXPECT_EQ(query_link("/x.php", {{"a", "[1]"}, {"b", "#"}}), "/x.php?a=%5B1%5D&b=%23");
  EXPECT_EQ(query_link("/x.php", {}), "/x.php?");
}

}  // namespace
}  // namespace velmora::scripthost
