// The settings kept in the game's action-bar store: the merged store's text,
// the escapes of high bytes, and the pages that store, load and set them.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "orv/json_depth.h"
#include "server/road_fixture.h"
#include "server/settings_store.h"

namespace velmora::testing {
namespace {

// Builds {"character":{"name":name}}. The name is passed with its length and the allocator, so its
// bytes are copied into the document and the result doesn't depend on the caller's string.
// AddMember moves character into doc, which leaves the local value null.
rapidjson::Document settings_object(const std::string& name) {
  rapidjson::Document doc(rapidjson::kObjectType);
  rapidjson::Value character(rapidjson::kObjectType);
  character.AddMember("name", rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()),
                                               doc.GetAllocator()),
                      doc.GetAllocator());
  doc.AddMember("character", character, doc.GetAllocator());
  return doc;
}

// Each row gives a fetched store and the exact text after merging. Only a top-level "velmora
// state" is dropped, wherever it stands; the one nested under "a" survives. Numbers must come
// through as written: passing them through a double would turn 1.50 into 1.5 and lose digits of
// the 30-digit integer.
TEST(MergedStore, KeepsTheGamesMembersAndPutsTheSettingsLast) {
  rapidjson::Document settings = settings_object("Bob");
  const std::string ours = "\"velmora state\":{\"character\":{\"name\":\"Bob\"}}";
  const struct {
    const char* what;
    std::string fetched;
    std::string merged;
  } cases[] = {
      {"empty", "{}", "{" + ours + "}"},
      {"old settings in the middle", "{\"a\":1,\"velmora state\":{\"x\":[1,{\"y\":2}]},\"b\":\"t\"}",
       "{\"a\":1,\"b\":\"t\"," + ours + "}"},
      {"numbers keep their text", "{\"n\":[1.50,-0,2E5,123456789012345678901234567890]}",
       "{\"n\":[1.50,-0,2E5,123456789012345678901234567890]," + ours + "}"},
      {"blanks go, nesting stays", " { \"a\" : { \"velmora state\" : null } , \"c\" : [ true , false ] } ",
       "{\"a\":{\"velmora state\":null},\"c\":[true,false]," + ours + "}"},
      {"a scalar old value", "{\"velmora state\":\"old\"}", "{" + ours + "}"},
      {"escapes of the game's strings", "{\"s\":\"a\\\"b\\u00e9\"}", "{\"s\":\"a\\\"b\xc3\xa9\"," + ours + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(server::merged_store(c.fetched, settings), c.merged);
  }
}

TEST(MergedStore, RefusesAStoreThatIsNoObject) {
  rapidjson::Document settings = settings_object("Bob");
  // The two strings with an explicit length contain a NUL byte. Without the length, the first
  // would be cut to "{}", which is a valid store, and the case would test nothing.
  const std::string refused[] = {"", "[]", "1", "\"s\"", "{", "{}x", "{\"a\":}", std::string("{}\0", 3),
                                    std::string("{\"a\":\"\0\"}", 9), "<html>error</html>"};
  for (const std::string& fetched : refused) {
    SCOPED_TRACE(fetched);
    // Merging and reading must refuse the same inputs, so both are tried on each text.
    EXPECT_THROW(server::merged_store(fetched, settings), orv::UserError);
    EXPECT_THROW(server::stored_settings(fetched), orv::UserError);
  }
}

// A member nested to the given depth, counting the store itself.
std::string nested_store(const std::string& name, int depth) {
  // The object is the first level, so depth - 1 brackets follow: depth 3 gives {"a":[[]]}. The
  // depth must be at least 1, since a negative count would convert to a huge length.
  return "{\"" + name + "\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(MergedStore, NestingPastTheLimitIsRefusedNotRecursedInto) {
  rapidjson::Document settings = settings_object("Bob");
  const std::string fine = nested_store("a", orv::kMaxJsonDepth);
  // The merged text reuses the closing brace of the fetched store, so it grows by exactly the
  // comma, the quoted key with its colon, and the settings text.
  EXPECT_EQ(server::merged_store(fine, settings).size(),
            fine.size() + server::settings_json_text(settings).size() + std::string(",\"velmora state\":").size());
  // A valid store without the settings member gives an empty optional, not an error.
  EXPECT_FALSE(server::stored_settings(fine));
  std::optional<rapidjson::Document> stored = server::stored_settings(nested_store("velmora state", orv::kMaxJsonDepth));
  ASSERT_TRUE(stored);
  // The stored value is handed back whatever its type; here it is the nested array and not an
  // object.
  EXPECT_TRUE(stored->IsArray());
  // Brackets inside strings are text, not nesting.
  EXPECT_NO_THROW(server::merged_store("{\"a\":\"" + std::string(100000, '[') + "\\\"\"}", settings));

  // The first two are one level too deep, once in the game's member and once in the settings; the
  // reader must refuse the first too, although it would not return that member. The rest are far
  // deeper, and the last never closes its braces.
  const std::string refused[] = {
      nested_store("a", orv::kMaxJsonDepth + 1),
      nested_store("velmora state", orv::kMaxJsonDepth + 1),
      std::string(200000, '[') + std::string(200000, ']'),
      "{\"velmora state\":" + std::string(50000, '[') + std::string(50000, ']') + "}",
      "{\"a\":" + std::string(100000, '{'),
  };
  for (const std::string& fetched : refused) {
    // Cut to 40 characters, or a failure would print up to 400000 brackets.
    SCOPED_TRACE(fetched.substr(0, 40));
    EXPECT_THROW(server::merged_store(fetched, settings), orv::UserError);
    EXPECT_THROW(server::stored_settings(fetched), orv::UserError);
  }
}

TEST(SettingsJson, HighBytesTravelAsEscapesAndComeBack) {
  std::string name = "Bj\xf6rk \x80\xff";
  rapidjson::Document settings = settings_object(name);
  std::string text = server::settings_json_text(settings);
  EXPECT_EQ(text, "{\"character\":{\"name\":\"Bj\\u00F6rk \\u0080\\u00FF\"}}");

  std::optional<rapidjson::Document> stored = server::stored_settings("{\"velmora state\":" + text + "}");
  ASSERT_TRUE(stored);
  // This refers into the document held by stored, so it has to be used before the loop below
  // assigns stored anew.
  const rapidjson::Value& back = (*stored)["character"]["name"];
  EXPECT_EQ(std::string(back.GetString(), back.GetStringLength()), name);

  EXPECT_FALSE(server::stored_settings("{\"other\":1}"));
  // A character past 255 keeps its UTF-8 bytes, raw or escaped, so it never
  // reads as the same text as its low byte; a stray byte stays as it is.
  const struct {
    const char* stored;
    // The bytes expected after reading. U+00AC fits in one byte and becomes AC, whether escaped or
    // written as C2 AC, while U+20AC stays E2 82 AC. A surrogate pair joins into one four-byte
    // character, and a lead byte C3 without its continuation is left alone.
    std::string bytes;
  } texts[] = {
      {"\\u0141\xff", "\xc5\x81\xff"},
      {"\\u20ac\\u00ac", "\xe2\x82\xac\xac"},
      {"\xe2\x82\xac\xc2\xac", "\xe2\x82\xac\xac"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\xc3", "\xc3"},
      {"\xc3(", "\xc3("},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.stored);
    stored = server::stored_settings("{\"velmora state\":{\"s\":\"" + std::string(t.stored) + "\"}}");
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string((*stored)["s"].GetString(), (*stored)["s"].GetStringLength()), t.bytes);
  }
}

using SettingsStoreTest = RoadTest;

// Stores the state files' text in the game, wipes one file and loads it back. The game's own "bar"
// member must keep its text, 1.0 included.
TEST_F(SettingsStoreTest, StoresAndLoadsTheSettingsThroughTheGame) {
  const std::string pwd = "?pwd=" + game->pwd_hash;
  handle("/main.php");
  write_file(state_file("char-Bob.state"), "fromList [(\"colour\",\"bl\\233u\")]\n");
  // Replaces the game's store with one that already has an empty settings member, so storing must
  // replace that member and not add a second.
  game_bar("{\"bar\":[1.0,\"x\"],\"velmora state\":{}}");

  orv::Response stored = handle("/custom-store-settings" + pwd);
  std::string bar = game_bar();
  // The file's \233 gains a second backslash as JSON text, and the file's final newline is not
  // stored.
  EXPECT_EQ(bar,
            "{\"bar\":[1.0,\"x\"],\"velmora state\":{\"character\":{\"name\":\"Bob\",\"state\":\"fromList "
            "[(\\\"colour\\\",\\\"bl\\\\233u\\\")]\"},\"ascension\":{\"ascension\":\"7\",\"state\":\"fromList []\"},"
            "\"day\":{\"ascension-day\":\"7-3\",\"state\":\"fromList []\"}}}");
  // The count covers the whole merged store, the game's members included.
  EXPECT_EQ(show(stored), "200\n" + kDefaultHeaders + "\nStored " + std::to_string(bar.size()) + " bytes...");

  // Without this the file would still hold the old value, and the check after loading would pass
  // even if nothing was loaded.
  write_file(state_file("char-Bob.state"), "fromList []\n");
  orv::Response loaded = handle("/custom-load-settings" + pwd);
  EXPECT_EQ(show(loaded), "200\n" + kDefaultHeaders + "\nLoaded settings (account, skills, ascension flags, day flags)...");
  EXPECT_EQ(read_file(state_file("char-Bob.state")), "fromList [(\"colour\",\"bl\\233u\")]\n");

  game_bar("{\"bar\":[]}");
  EXPECT_EQ(handle("/custom-load-settings" + pwd).body, "Error: No velmora settings stored on server.");
}

// The rows run in order on one state file: the second expects the value the first one set, and the
// third removes it. Reordering them breaks the expectations.
TEST_F(SettingsStoreTest, CustomSettingsSetsOrRemovesOneValue) {
  const std::string pwd = "pwd=" + game->pwd_hash;
  const struct {
    const char* what;
    std::string query;
    std::string file;
  } cases[] = {
      {"set", "&action=set+state&stateset=ascension&name=k&value=v", "fromList [(\"k\",\"v\")]\n"},
      {"a missing name changes nothing", "&action=set+state&stateset=ascension&value=w", "fromList [(\"k\",\"v\")]\n"},
      {"an empty value removes", "&action=set+state&stateset=ascension&name=k&value=", "fromList []\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    orv::Response response = handle("/custom-settings?" + pwd + c.query);
    EXPECT_EQ(show(response), "200\n" + kDefaultHeaders + "\nEmpty page.");
    EXPECT_EQ(read_file(state_file("ascension-Bob-7.state")), c.file);
  }
  // The first request the printer stub saw comes from the first row, and its URI still carries the
  // full query.
  EXPECT_EQ(stubs.first("printer")->pageUri, "/custom-settings?" + pwd + cases[0].query);

  // An unknown action is reported on the console, and the whole line has to match.
  handle("/custom-settings?" + pwd + "&action=show");
  EXPECT_TRUE(printed("Custom settings action not recognized: Just \"show\""));
}

TEST_F(SettingsStoreTest, APaneWithoutAHashNeverPasses) {
  handle("/main.php");  // the session's state is known from now on
  // From here the pane offers no hash to compare with. If a failed lookup counted as an empty
  // hash, a missing or empty pwd would match it.
  server.on("GET", "/charpane.php", FakeResponse::ok("<html>no hash here</html>"));
  for (const char* query : {"", "?pwd=", "?pwd=?", "?pwd=%3F"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(handle(std::string("/custom-settings") + query).body, server::kInvalidPwd);
  }
  // None of the refused requests may get as far as the game's action-bar store.
  EXPECT_EQ(hits("/actionbar.php"), 0);
}

}  // namespace
}  // namespace velmora::testing
