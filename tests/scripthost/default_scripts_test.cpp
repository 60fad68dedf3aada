// The scripts shipped in scripts/, as the proxy runs them.
#include <gtest/gtest.h>

#include <filesystem>

#include "scripthost/entry_points.h"
#include "script_host_fixture.h"

namespace velmora::scripthost {
namespace {

using testing::FakeResponse;
using testing::RecordedRequest;

// Puts copies of the shipped scripts into the working directory's scripts folder, so the entry
// points run the real scripts against the fake game.
class DefaultScriptsTest : public ScriptHostTest {
 protected:
  DefaultScriptsTest() {
    // copy_file throws if a source is missing or its copy already exists, which fails the test
    // before its body runs.
    for (const char* name : {"printer.lua", "process-page.lua", "intercept.lua", "automate.lua", "chat.lua"})
      std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/scripts/" + name, std::string("scripts/") + name);
  }
};

TEST_F(DefaultScriptsTest, PageScriptsGiveThePageBackUnchanged) {
  using Entry = ScriptResult<std::string> (*)(const ScriptHostSettings&, const orv::RefType&, const orv::Uri&,
                                              const orv::Uri&, const std::string&, const orv::Params&);
  const Entry entries[] = {run_printer_script, run_process_page_script, run_automate_script, run_chat_script};
  std::string page = std::string("<html>\0\xe9</html>", 14);
  orv::Uri uri = *orv::Uri::parse_reference("/main.php?x=1");
  // The first page holds a zero byte and a byte that is not valid UTF-8, so cutting at the zero or
  // re-encoding the text would be noticed. The second run has no zero byte and no parameters.
  for (Entry entry : entries) {
    auto result = entry(settings, ref, uri, uri, page, {{"x", "1"}});
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), page);
    result = entry(settings, ref, uri, uri, "<html>\xe9</html>", {});
    EXPECT_EQ(std::get<std::string>(result), "<html>\xe9</html>");
  }
}

TEST_F(DefaultScriptsTest, InterceptFetchesTheRequestedPage) {
  // The fake game answers with the request it got, so the page text shows method, target and body
  // as the script sent them.
  game.on("*", "/inv.php", [](const RecordedRequest& r) {
    return FakeResponse::ok(r.method + " " + r.target + " [" + r.body + "]");
  });
  struct Case {
    const char* uri;
    orv::Params params;
    const char* type;
    const char* page;
  };
  // In the first POST case which=2 is already in the address, so only pwd=abc goes into the body.
  // In the GET case the query keeps its a+b form, although the parameter arrives decoded as "a b".
  const Case cases[] = {
      {"/inv.php", {}, "GET", "GET /inv.php []"},
      {"/inv.php?which=2&x=a+b", {{"which", "2"}, {"x", "a b"}}, "GET", "GET /inv.php?which=2&x=a+b []"},
      {"/inv.php?which=2", {{"which", "2"}, {"pwd", "abc"}}, "POST", "POST /inv.php?which=2 [pwd=abc]"},
      {"/inv.php", {}, "POST", "POST /inv.php []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    auto result = run_intercept_script(settings, ref, *orv::Uri::parse_reference(c.uri), c.params, c.type);
    using PageAndUri = std::pair<std::string, orv::Uri>;
    // The result is a variant; without this check std::get would throw on another alternative.
    ASSERT_TRUE(std::holds_alternative<PageAndUri>(result));
    EXPECT_EQ(std::get<PageAndUri>(result).first, c.page);
    EXPECT_EQ(std::get<PageAndUri>(result).second.path(), "/inv.php");
  }
}

}  // namespace
}  // namespace velmora::scripthost
