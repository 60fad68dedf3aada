/*
 * Checks how the state maps are turned into the JSON of the settings store and loaded back.
 * current_maps supplies the state held in the cell, stored builds JSON that may or may not match
 * it, and encode and decode cross between text and values. Loading goes from character to
 * ascension to day, printing a line as it reaches each level and stopping at the first one that
 * does not match. The tests compare console text, returned labels and the cell, which has to stay
 * untouched when loading fails.
 */
#include "state/settings_json.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "orv/types.h"
#include "support/console_capture.h"

namespace velmora::state {
namespace {

using velmora::testing::ConsoleCapture;

// RapidJSON writes members in the order they were added, so comparing this text also checks their
// order.
std::string encode(const rapidjson::Value& v) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  v.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

rapidjson::Document decode(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  // This expectation does not stop the test; it adds the bad text to the failure message.
  EXPECT_FALSE(doc.HasParseError()) << text;
  return doc;
}

// The values are chosen to show conversions: 05 has to become 5, and the quote in the skill has to
// be escaped. The request map and pwd must not turn up in the JSON.
StateMaps current_maps() {
  StateMaps maps;
  maps.request = {{"req", "r"}};
  maps.session = {{"character", "X"}, {"ascension number", "05"}, {"day", "3"}, {"pwd", "abc"}};
  maps.character = {{"skill", "a\"b"}};
  maps.ascension = {{"asc", "1"}};
  maps.day = {{"fight.x", "2"}};
  return maps;
}

// A stored object in the shape the settings store keeps.
std::string stored(const std::string& name, const std::string& ascension, const std::string& ascensionDay,
                   const std::string& characterState = R"(fromList [(\"skill\",\"new\")])") {
  // characterState goes in as it stands, so it must already be escaped for JSON. The asc value 9
  // and the empty day map differ from current_maps, which makes a replaced map visible.
  return R"({"character":{"name":")" + name + R"(","state":")" + characterState +
         R"("},"ascension":{"ascension":")" + ascension +
         R"(","state":"fromList [(\"asc\",\"9\")]"},"day":{"ascension-day":")" + ascensionDay +
         R"(","state":"fromList []"}})";
}

TEST(SettingsJson, StateToJsonWritesTheThreeMapsInOrder) {
  auto cell = orv::make_cell<std::optional<StateMaps>>(current_maps());
  // The quote is escaped twice: a"b becomes a\"b in the map's text, and JSON then escapes both the
  // backslash and the quote.
  EXPECT_EQ(encode(state_to_json(cell)),
            R"({"character":{"name":"X","state":"fromList [(\"skill\",\"a\\\"b\")]"},)"
            R"("ascension":{"ascension":"5","state":"fromList [(\"asc\",\"1\")]"},)"
            R"("day":{"ascension-day":"5-3","state":"fromList [(\"fight.x\",\"2\")]"}})");
}

TEST(SettingsJson, BothWaysFailWithoutUsableSessionKeys) {
  // The first three lack one key each. The others hold numbers that cannot be used: 1x has a
  // trailing letter and 99999999999 does not fit in 32 bits.
  const StateMap sessions[] = {{{"ascension number", "1"}, {"day", "1"}},
                               {{"character", "X"}, {"day", "1"}},
                               {{"character", "X"}, {"ascension number", "1"}},
                               {{"character", "X"}, {"ascension number", "1x"}, {"day", "1"}},
                               {{"character", "X"}, {"ascension number", "1"}, {"day", "99999999999"}}};
  for (const StateMap& session : sessions) {
    StateMaps maps = current_maps();
    maps.session = session;
    auto cell = orv::make_cell<std::optional<StateMaps>>(maps);
    EXPECT_THROW(state_to_json(cell), orv::UserError);
    ConsoleCapture console;
    EXPECT_THROW(load_state_json(cell, decode(stored("X", "1", "1-1"))), orv::UserError);
    // The session keys have to be checked before the first line is printed.
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(cell->get(), maps);
  }
  // A cell that holds no maps fails in both directions as well.
  auto empty = orv::make_cell<std::optional<StateMaps>>();
  EXPECT_THROW(state_to_json(empty), orv::UserError);
  EXPECT_THROW(load_state_json(empty, decode(stored("X", "1", "1-1"))), orv::UserError);
}

TEST(SettingsJson, LoadReplacesWhatBelongsToTheCurrentCharacterAscensionAndDay) {
  struct Case {
    const char* what;
    std::string json;
    std::string lines;
    std::vector<std::string> labels;
  };
  // Ascensions are compared as numbers, so a stored 05 matches 5. Days are compared as text, so
  // 05-3 does not match 5-3. A level's line is printed even when the comparison then fails, which
  // is why there can be more lines than matched levels.
  const Case cases[] = {
      {"other character", stored("Y", "5", "5-3"), "loading character state\n", {}},
      {"other ascension", stored("X", "6", "5-3"), "loading character state\nloading ascension state\n",
       {"account", "skills"}},
      {"ascension not a number", stored("X", "five", "5-3"), "loading character state\nloading ascension state\n",
       {"account", "skills"}},
      {"other day", stored("X", "05", "5-4"),
       "loading character state\nloading ascension state\nloading day state\n",
       {"account", "skills", "ascension flags"}},
      {"day compared as text", stored("X", "5", "05-3"),
       "loading character state\nloading ascension state\nloading day state\n",
       {"account", "skills", "ascension flags"}},
      {"all matching", stored("X", "5", "5-3"),
       "loading character state\nloading ascension state\nloading day state\n",
       {"account", "skills", "ascension flags", "day flags"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cell = orv::make_cell<std::optional<StateMaps>>(current_maps());
    ConsoleCapture console;
    std::vector<std::string> labels = load_state_json(cell, decode(c.json));
    EXPECT_EQ(console.text(), c.lines);
    EXPECT_EQ(labels, c.labels);

    StateMaps expected = current_maps();
    // The label count tells how far the match went: 2 for the character, 3 with the ascension, 4
    // with the day. Levels beyond it keep the cell's own maps.
    if (labels.size() >= 2) expected.character = {{"skill", "new"}};
    if (labels.size() >= 3) expected.ascension = {{"asc", "9"}};
    if (labels.size() >= 4) expected.day = {};
    EXPECT_EQ(cell->get(), expected);
  }
}

TEST(SettingsJson, RoundTripRestoresTheMaps) {
  auto cell = orv::make_cell<std::optional<StateMaps>>(current_maps());
  std::string text = encode(state_to_json(cell));
  StateMaps changed = current_maps();
  // The session stays the same so that all three levels match. The extra keys must be gone
  // afterwards, which shows that loading replaces maps and does not merge them.
  changed.character.clear();
  changed.ascension = {{"other", "x"}};
  changed.day = {{"\xe9", "\n"}};
  cell->set(changed);
  ConsoleCapture console;
  EXPECT_EQ(load_state_json(cell, decode(text)).size(), 4u);
  EXPECT_EQ(cell->get(), current_maps());
}

TEST(SettingsJson, MalformedStoredValuesFailAndKeepTheCell) {
  struct Case {
    const char* what;
    std::string json;
  };
  // In the last case JSON turns \n into a real line feed after the map, and that alone makes the
  // load fail.
  const Case cases[] = {
      {"not an object", "[1]"},
      {"member not an object", R"({"character":"X"})"},
      {"leaf not a string", R"({"character":{"name":"X","state":"fromList []"},"extra":{"n":1}})"},
      {"no character", R"({"day":{}})"},
      {"no name", R"({"character":{"state":"fromList []"}})"},
      {"no ascension after a matching name", R"({"character":{"name":"X","state":"fromList []"}})"},
      {"no ascension-day after a matching ascension",
       R"({"character":{"name":"X","state":"fromList []"},"ascension":{"ascension":"5","state":"fromList []"},"day":{}})"},
      {"character state does not parse", stored("X", "5", "5-3", "fromList [")},
      {"character state with trailing newline", stored("X", "5", "5-3", R"(fromList []\n)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cell = orv::make_cell<std::optional<StateMaps>>(current_maps());
    ConsoleCapture console;
    EXPECT_ANY_THROW(load_state_json(cell, decode(c.json)));
    // Only the start is compared, because cases that fail at a later level have printed more
    // lines.
    EXPECT_TRUE(console.text().starts_with("loading character state\n")) << console.text();
    // This also covers failures after the character or ascension has matched: maps already
    // accepted must not reach the cell alone.
    EXPECT_EQ(cell->get(), current_maps());
  }
}

}  // namespace
}  // namespace velmora::state
