/*
 * Checks the functions that read, change and clear the five state maps held in one shared cell.
 * Each test fills a cell, calls the functions by kind and key, and mostly compares the complete
 * maps afterwards, so a change in the wrong map shows up as well. The failure tests expect a
 * UserError and an untouched cell. One test runs several threads on a single cell to show that no
 * update gets lost.
 */
#include "state/state_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "orv/types.h"

namespace velmora::state {
namespace {

// The keys differ from map to map, so a lookup in the wrong map finds nothing instead of a
// plausible value. The fight.round entry gives clear_fight_state something to remove.
StateMaps sample_maps() {
  StateMaps maps;
  maps.request = {{"r", "1"}};
  maps.session = {{"character", "Hero"}, {"day", "3"}};
  maps.character = {{"c", "2"}};
  maps.ascension = {{"a", "3"}};
  maps.day = {{"d", "4"}, {"fight.round", "2"}};
  return maps;
}

TEST(StateStore, EachKindSelectsOnlyItsOwnMap) {
  struct Case {
    const char* kind;
    // A pointer to a member lets the test change the expected map directly, without going through
    // the lookup by name that it checks.
    StateMap StateMaps::*map;
  };
  const Case cases[] = {{"request", &StateMaps::request},
                        {"session", &StateMaps::session},
                        {"character", &StateMaps::character},
                        {"ascension", &StateMaps::ascension},
                        {"day", &StateMaps::day}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto cell = orv::make_cell<std::optional<StateMaps>>(sample_maps());
    set_state_value(cell, c.kind, "new key", "v\"1");
    StateMaps expected = sample_maps();
    (expected.*c.map)["new key"] = "v\"1";
    EXPECT_EQ(cell->get(), expected);
    EXPECT_EQ(get_state_value(cell, c.kind, "new key"), "v\"1");
    for (const Case& other : cases) {
      if (other.map != c.map) {
        EXPECT_EQ(get_state_value(cell, other.kind, "new key"), std::nullopt) << other.kind;
      }
    }
  }
}

TEST(StateStore, SetReplacesAndUnsetOfAbsentKeyChangesNothing) {
  auto cell = orv::make_cell<std::optional<StateMaps>>(sample_maps());
  set_state_value(cell, "day", "d", "5");
  // An empty key with an empty value is an ordinary entry: it raises the day map from 2 entries to
  // 3, and reading it gives "", which differs from the nothing of an absent key.
  set_state_value(cell, "day", "", "");
  EXPECT_EQ(get_state_value(cell, "day", "d"), "5");
  EXPECT_EQ(get_state_value(cell, "day", ""), "");
  EXPECT_EQ(cell->get()->day.size(), 3u);

  unset_state_value(cell, "day", "");
  StateMaps before = *cell->get();
  unset_state_value(cell, "day", "missing");
  EXPECT_EQ(cell->get(), before);
  unset_state_value(cell, "session", "day");
  EXPECT_EQ(get_state_value(cell, "session", "day"), std::nullopt);
  EXPECT_EQ(get_state_value(cell, "session", "character"), "Hero");
}

TEST(StateStore, UnknownKindFailsAndKeepsTheCell) {
  // Kinds must match exactly, so a capital letter, a trailing space or a plural is refused just
  // like an unknown word.
  for (const char* kind : {"Day", "fight", "", "day ", "sessions"}) {
    SCOPED_TRACE(kind);
    auto cell = orv::make_cell<std::optional<StateMaps>>(sample_maps());
    EXPECT_THROW(get_state_value(cell, kind, "d"), orv::UserError);
    EXPECT_THROW(set_state_value(cell, kind, "d", "x"), orv::UserError);
    EXPECT_THROW(unset_state_value(cell, kind, "d"), orv::UserError);
    EXPECT_EQ(cell->get(), sample_maps());
  }
}

TEST(StateStore, EveryOperationFailsWithoutState) {
  auto cell = orv::make_cell<std::optional<StateMaps>>();
  EXPECT_THROW(get_state_value(cell, "day", "d"), orv::UserError);
  EXPECT_THROW(set_state_value(cell, "day", "d", "x"), orv::UserError);
  EXPECT_THROW(unset_state_value(cell, "day", "d"), orv::UserError);
  EXPECT_THROW(clear_fight_state(cell), orv::UserError);
  EXPECT_EQ(cell->get(), std::nullopt);
}

TEST(StateStore, ClearFightStateRemovesOnlyDayKeysWithThePrefix) {
  StateMaps maps = sample_maps();
  // The prefix includes the dot and must stand at the start: "fight." and "fight.x" go, while
  // "fight", "fightx" and "a fight.x" stay.
  maps.day = {{"fight.", "a"},      {"fight.x", "b"},  {"fight", "c"}, {"Fight.x", "d"},
              {"a fight.x", "e"},   {"fightx", "f"},   {"d", "g"}};
  // The same prefix in another map must survive, as clearing concerns the day map only.
  maps.session["fight.keep"] = "h";
  auto cell = orv::make_cell<std::optional<StateMaps>>(maps);
  clear_fight_state(cell);
  StateMaps expected = maps;
  expected.day = {{"fight", "c"}, {"Fight.x", "d"}, {"a fight.x", "e"}, {"fightx", "f"}, {"d", "g"}};
  EXPECT_EQ(cell->get(), expected);
}

TEST(StateStore, UpdatesFromSeveralThreadsAreAllKept) {
  constexpr int kThreads = 4;
  constexpr int kUpdates = 2000;
  StateMaps start = sample_maps();
  start.day["count"] = "0";
  auto cell = orv::make_cell<std::optional<StateMaps>>(start);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int n = 0; n < kUpdates; ++n) {
          // The thread number in the key keeps the threads apart, so each can expect to read back
          // exactly what it wrote.
          std::string key = "t" + std::to_string(t) + "-" + std::to_string(n);
          set_state_value(cell, "ascension", key, std::to_string(n));
          if (get_state_value(cell, "ascension", key) != std::to_string(n)) ++failures;
          // A read-modify-write of one value is one step.
          update_state(cell, [](StateMaps& maps) {
            maps.day["count"] = std::to_string(std::stoi(maps.day["count"]) + 1);
          });
          // Happens at n = 0, 100 and so on up to 1900, while other threads raise the count in the
          // same map. A clear that wrote back an older copy would lose some of those steps.
          if (n % 100 == 0) clear_fight_state(cell);
        }
      } catch (const std::exception& e) {
        // An exception that left the thread function would end the whole test program, so it is
        // turned into a test failure here.
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  StateMaps end = read_state(cell, [](const StateMaps& maps) { return maps; });
  // 4 threads with 2000 keys each add 8000 entries to the one of the sample, 8001 in total.
  EXPECT_EQ(end.ascension.size(), start.ascension.size() + kThreads * kUpdates);
  for (int t = 0; t < kThreads; ++t)
    for (int n = 0; n < kUpdates; ++n)
      ASSERT_TRUE(end.ascension.contains("t" + std::to_string(t) + "-" + std::to_string(n))) << t << " " << n;
  EXPECT_EQ(end.day["count"], std::to_string(kThreads * kUpdates));
  EXPECT_EQ(end.day.count("fight.round"), 0u);
  EXPECT_EQ(end.session, start.session);
}

TEST(StateStore, ReadAndUpdateRefuseACellWithoutState) {
  // The two ways of having no state: a handle without a cell, and a cell that holds no maps.
  for (const StateCell& cell : {StateCell{}, orv::make_cell<std::optional<StateMaps>>()}) {
    EXPECT_THROW(read_state(cell, [](const StateMaps&) { return 0; }), orv::UserError);
    EXPECT_THROW(update_state(cell, [](StateMaps&) {}), orv::UserError);
  }
}

}  // namespace
}  // namespace velmora::state
