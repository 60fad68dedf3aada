/*
 * Checks how named statesets map onto the maps of a StateMaps record held in ref's shared cell.
 * "fight" has no map of its own: its keys live in the day map under the prefix "fight.". The tests
 * call the C++ functions directly, then through Lua scripts, and compare the whole record to show
 * that nothing else changed. Except where missing state is the subject, give_state must come
 * first, since the fixture's cell starts empty.
 */
#include "scripthost/state_access.h"

#include <gtest/gtest.h>

#include "scripthost/function_sets.h"
#include "script_host_fixture.h"

namespace velmora::scripthost {
namespace {

// Each map has a key of its own, so a read from the wrong map gives "" instead of a plausible
// value. "xfight.kept" holds the prefix but doesn't start with it, and "fight." is the fight key
// with an empty name.
orv::StateMaps sample_state() {
  orv::StateMaps maps;
  maps.request = {{"r", "request"}};
  maps.session = {{"s", "session"}};
  maps.character = {{"c", "character"}};
  maps.ascension = {{"a", "ascension"}};
  maps.day = {{"d", "day"}, {"fight.round", "3"}, {"xfight.kept", "1"}, {"fight.", "empty key"}};
  return maps;
}

TEST_F(ScriptHostTest, StatesetsReadTheirMapsAndFightReadsTheDayMapsFightKeys) {
  give_state(sample_state());
  struct Case {
    const char* stateset;
    const char* key;
    const char* value;
  };
  // An absent key reads as "" and raises nothing.
  const Case cases[] = {{"character", "c", "character"}, {"ascension", "a", "ascension"}, {"day", "d", "day"},
                        {"session", "s", "session"},     {"fight", "round", "3"},        {"day", "fight.round", "3"},
                        {"fight", "", "empty key"},      {"day", "absent", ""},          {"ascension", "d", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stateset) + " " + c.key);
    EXPECT_EQ(get_state(ref, c.stateset, c.key), c.value);
  }
}

TEST_F(ScriptHostTest, StatesetsAreRefusedExactly) {
  give_state(sample_state());
  struct Case {
    const char* stateset;
    bool readable;
    bool writable;
  };
  // Names must match exactly, case included. "character" can be read but not written, and
  // "request" is refused both ways although the record has such a map.
  const Case cases[] = {{"character", true, false}, {"request", false, false}, {"Day", false, false},
                        {"fights", false, false},   {"", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stateset);
    if (!c.readable) {
      EXPECT_EQ(failure_text([&] { get_state(ref, c.stateset, "k"); }),
                "cannot read stateset " + orv::vt::show_string(c.stateset));
    }
    if (!c.writable) {
      EXPECT_EQ(failure_text([&] { set_state(ref, c.stateset, "k", "v"); }),
                "cannot write to stateset " + orv::vt::show_string(c.stateset));
    }
  }
  // A refused write leaves the record as it was.
  EXPECT_EQ(ref.state->get(), sample_state());
}

TEST_F(ScriptHostTest, SetStateStoresOrRemovesAndFightWritesTheDayMap) {
  give_state(sample_state());
  set_state(ref, "fight", "monster", "goblin");
  // Storing "" removes the key, and doing so for an absent key, as in the next call, adds no
  // entry.
  set_state(ref, "session", "s", "");
  set_state(ref, "ascension", "absent", "");
  set_state(ref, "day", "fight.round", "4");
  orv::StateMaps expected = sample_state();
  expected.day["fight.monster"] = "goblin";
  expected.day["fight.round"] = "4";
  expected.session.erase("s");
  EXPECT_EQ(ref.state->get(), expected);
  EXPECT_EQ(get_state(ref, "session", "s"), "");
}

TEST_F(ScriptHostTest, ResetFightStateClearsOnlyTheDayMapsFightKeys) {
  give_state(sample_state());
  reset_fight_state(ref);
  orv::StateMaps expected = sample_state();
  expected.day.erase("fight.round");
  expected.day.erase("fight.");
  EXPECT_EQ(ref.state->get(), expected);
  // A second reset finds no fight keys and must change nothing.
  reset_fight_state(ref);
  EXPECT_EQ(ref.state->get(), expected);
}

TEST_F(ScriptHostTest, WithoutStateTheAvailabilityMessageComesFirst) {
  // Both statesets used below would be refused anyway, so the messages show that availability is
  // checked before the name. The key is put between quotes without escaping, hence the bare quote
  // in k"1.
  EXPECT_EQ(can_read_state(ref), "no");
  EXPECT_EQ(failure_text([&] { get_state(ref, "request", "k\"1"); }),
            "Error: Trying to get state \"k\"1\" before state is available.");
  EXPECT_EQ(failure_text([&] { set_state(ref, "character", "k", "v"); }),
            "Error: Trying to set state \"k\" before state is available.");
  EXPECT_THROW(reset_fight_state(ref), std::exception);
  // Empty maps are enough: what counts is that the cell holds a record.
  give_state();
  EXPECT_EQ(can_read_state(ref), "yes");
}

TEST_F(ScriptHostTest, ScriptsChangeTheRequestsStateInPlace) {
  give_state(sample_state());
  // pcall's false is not a text, so it comes back as nullopt, followed by the message.
  EXPECT_EQ(values(kKindProcess,
                   "set_state('fight', 'hp', '10')\n"
                   "return get_state('day', 'fight.hp'), can_read_state(), pcall(set_state, 'character', 'c', 'x')"),
            (ReturnedValues{"10", "yes", std::nullopt, "user error (cannot write to stateset \"character\")"}));
  // Lua globals end with their run, but this state lives in ref, so a later script of another kind
  // sees and clears it.
  EXPECT_EQ(values(kKindPrinter, "reset_fight_state()\nreturn get_state('fight', 'hp')"), (ReturnedValues{""}));
  // get_state gives "" for absent keys, so the map itself is checked to prove the key is gone.
  EXPECT_EQ(ref.state->get()->day.count("fight.hp"), 0u);
}

}  // namespace
}  // namespace velmora::scripthost
