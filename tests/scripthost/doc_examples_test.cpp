// Runs every example of docs/scripting.md as the script it names, through the
// script's entry point, against the tiny game: a guide whose example no longer
// works fails here. An example is a ```lua block with a line "-- runs as: NAME"
// (one of the five script files, or "automate.lua on /custom-automate-page")
// and, last, a line "-- gives: TEXT", the text the script returns, or
// "-- gives, at its end: TEXT", how that text ends. A block that ends with
// "-- then:" gives nothing to compare: the next block runs on the state it left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orv/api.h"
#include "scripthost/entry_points.h"
#include "scripthost/game_data.h"
#include "scripthost/session_cache.h"
#include "script_host_fixture.h"

namespace velmora::scripthost {
namespace {

constexpr const char* kRunsAs = "-- runs as: ";
constexpr const char* kGives = "-- gives: ";
constexpr const char* kGivesAtEnd = "-- gives, at its end: ";
constexpr const char* kThen = "-- then:";
constexpr const char* kOnAutomatePage = " on /custom-automate-page";

struct DocExample {
  int line = 0;  // of the block's first line in the guide
  std::string code;
  std::string script;    // the script file it stands for, "" when not named
  bool on_automate_page = false;  // run as /custom-automate-page runs automate.lua
  std::string expected;           // after kGives or kGivesAtEnd; absent when the block has none
  bool has_expected = false;
  bool expected_is_end = false;  // kGivesAtEnd: the text returned ends with it
  bool then_next = false;        // kThen: the next block runs on the state this one leaves
};

std::vector<DocExample> lua_blocks(const std::string& guide) {
  std::vector<DocExample> blocks;
  std::vector<std::string> lines = testing::lines_of(guide);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "```lua") continue;
    DocExample example;
    example.line = static_cast<int>(i + 2);
    for (++i; i < lines.size() && lines[i] != "```"; ++i) {
      const std::string& line = lines[i];
      if (line.starts_with(kRunsAs)) {
        example.script = line.substr(std::string(kRunsAs).size());
        example.on_automate_page = example.script.ends_with(kOnAutomatePage);
        if (example.on_automate_page) example.script.resize(example.script.size() - std::string(kOnAutomatePage).size());
      }
      for (const char* mark : {kGives, kGivesAtEnd})
        if (line.starts_with(mark)) {
          example.expected = line.substr(std::string(mark).size());
          example.has_expected = true;
          example.expected_is_end = mark == kGivesAtEnd;
        }
      if (line.starts_with(kThen)) example.then_next = true;
      example.code += line + "\n";
    }
    blocks.push_back(std::move(example));
  }
  return blocks;
}

class DocExamplesTest : public ScriptHostTest {
 protected:
  DocExamplesTest() {
    testing::serve_tiny_game(game, tiny);
    ref.connection.cookie = "PHPSESSID=" + tiny->session;
    ref.connection.characterName = tiny->character;
    ref.readstatus = [](const orv::RefType& r) { return orv::fetch_api_status(r); };
    std::filesystem::create_directories("cache/data");
    testing::write_file(kItemsFile,
                        "[[(\"id\",\"1\"),(\"name\",\"fake potion\"),(\"type\",\"potion\")],"
                        "[(\"id\",\"2\"),(\"name\",\"pretend pebble\"),(\"type\",\"none\")]]");
    testing::write_file(kRecipesFile, "[(\"fake tonic\",[(\"type\",\"cocktailcrafting\")])]");
    testing::write_file(kPulverizeGroupsFile, "[(\"Pebbles\",[2])]");
    testing::write_file(kChoiceSpoilersFile,
                        "[[(\"choice number\",\"5\"),(\"spoilers\",\"[\\\"Fight\\\",\\\"Flee\\\"]\")]]");
    testing::write_file(kSemiraresFile, "[\"A Fake Treasure\"]");
    page = ref.rawRetrievePage(ref, page_uri, std::nullopt).text;
  }

  // The character's state as the examples begin: each starts from it anew, but
  // for the block after one that ends with kThen.
  void fresh_state() {
    orv::StateMaps maps;
    maps.session = {{"character", tiny->character}, {"ascension number", "7"}, {"day", "3"}, {"pwd", tiny->pwd_hash}};
    maps.character = {{"colour", "sky blue"}};
    give_state(std::move(maps));
    std::filesystem::remove(env.base() + "state/chat-" + tiny->character + ".state");
  }

  // The one text the example's script gave, or its error.
  std::string run_example(const DocExample& example) {
    testing::write_file("scripts/" + example.script, example.code);
    const orv::Params params = {{"snarfblat", "1"}};
    if (example.script == "intercept.lua") {
      auto result = run_intercept_script(settings, ref, page_uri, params, "GET");
      if (auto* error = std::get_if<script_result_error>(&result)) return "failed: " + error->message;
      return std::get<std::pair<std::string, orv::Uri>>(result).first;
    }
    using PageEntry = ScriptResult<std::string> (*)(const ScriptHostSettings&, const orv::RefType&, const orv::Uri&,
                                                    const orv::Uri&, const std::string&, const orv::Params&);
    PageEntry entry = example.script == "printer.lua"        ? run_printer_script
                      : example.script == "process-page.lua" ? run_process_page_script
                      : example.script == "automate.lua"     ? run_automate_script
                                                             : run_chat_script;
    if (example.on_automate_page) {
      const orv::Uri own = *orv::Uri::parse_reference("/custom-automate-page?pwd=" + tiny->pwd_hash);
      return show(entry(settings, ref, own, own, "Empty page.", {{"pwd", tiny->pwd_hash}}));
    }
    return show(entry(settings, ref, page_uri, page_uri, page, params));
  }

  static std::string show(ScriptResult<std::string> result) {
    if (auto* error = std::get_if<script_result_error>(&result)) return "failed: " + error->message;
    return std::get<std::string>(result);
  }

  std::shared_ptr<testing::TinyGame> tiny = std::make_shared<testing::TinyGame>();
  const orv::Uri page_uri = *orv::Uri::parse_reference("/adventure.php?snarfblat=1");
  std::string page;
};

TEST_F(DocExamplesTest, EveryExampleOfTheScriptingGuideGivesWhatItSays) {
  std::vector<DocExample> examples = lua_blocks(testing::read_file(VELMORA_SOURCE_DIR "/docs/scripting.md"));
  ASSERT_FALSE(examples.empty()) << "docs/scripting.md holds no ```lua example";
  const std::vector<std::string> scripts = {"intercept.lua", "automate.lua", "process-page.lua", "printer.lua",
                                            "chat.lua"};
  bool carried_state = false;  // the example before ended with kThen
  for (const DocExample& example : examples) {
    SCOPED_TRACE("docs/scripting.md:" + std::to_string(example.line));
    ASSERT_NE(std::find(scripts.begin(), scripts.end(), example.script), scripts.end())
        << "the example names no script with \"" << kRunsAs << "\"";
    ASSERT_NE(example.has_expected, example.then_next)
        << "the example needs one \"" << kGives << "\" line, or a \"" << kThen << "\" line instead";
    ASSERT_TRUE(!example.on_automate_page || example.script == "automate.lua") << example.script;
    if (!carried_state) fresh_state();
    carried_state = example.then_next;
    std::string got = run_example(example);
    if (example.then_next) EXPECT_FALSE(got.starts_with("failed: ")) << got << "\n" << example.code;
    else if (example.expected_is_end) EXPECT_TRUE(got.ends_with(example.expected)) << got << "\n" << example.code;
    else EXPECT_EQ(got, example.expected) << example.code;
  }
  EXPECT_FALSE(carried_state) << "the last example ends with \"" << kThen << "\"";
}

}  // namespace
}  // namespace velmora::scripthost
