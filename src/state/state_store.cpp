/*
 * Reaches one entry of a cell's maps by kind and key. Each operation on a cell resolves the kind
 * inside read_state or update_state, so the lookup and the change happen in one turn of the cell's
 * lock. The required_ functions work on a plain map and take no lock.
 */
#include "state/state_store.h"

#include <utility>

#include "orv/types.h"
#include "orv/numbers.h"
#include "orv/value_text.h"

namespace velmora::state {

namespace {

// A pointer to member lets the const and the mutable select_state_map share this one list of
// kinds.
StateMap StateMaps::*member_of_kind(std::string_view kind) {
  if (kind == "ascension") return &StateMaps::ascension;
  if (kind == "character") return &StateMaps::character;
  if (kind == "day") return &StateMaps::day;
  if (kind == "request") return &StateMaps::request;
  if (kind == "session") return &StateMaps::session;
  throw orv::UserError("unknown state kind " + orv::vt::show_string(kind));
}

}  // namespace

StateMap& select_state_map(StateMaps& maps, std::string_view kind) { return maps.*member_of_kind(kind); }

const StateMap& select_state_map(const StateMaps& maps, std::string_view kind) {
  return maps.*member_of_kind(kind);
}

// Gives a copy, since the entry may change once the lock is released. An absent key gives nothing,
// while a key stored with empty text gives the empty string.
std::optional<std::string> get_state_value(const StateCell& cell, std::string_view kind, const std::string& key) {
  return read_state(cell, [&](const StateMaps& maps) -> std::optional<std::string> {
    const StateMap& map = select_state_map(maps, kind);
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
}

void set_state_value(const StateCell& cell, std::string_view kind, const std::string& key, std::string value) {
  update_state(cell, [&](StateMaps& maps) { select_state_map(maps, kind)[key] = std::move(value); });
}

void unset_state_value(const StateCell& cell, std::string_view kind, const std::string& key) {
  update_state(cell, [&](StateMaps& maps) { select_state_map(maps, kind).erase(key); });
}

void clear_fight_state(const StateCell& cell) {
  update_state(cell, [](StateMaps& maps) {
    // The prefix includes its dot: "fight.round" is erased, a key "fight" stays.
    std::erase_if(maps.day, [](const auto& entry) { return entry.first.starts_with(kFightPrefix); });
  });
}

// The result refers into the map, so it holds only while the map lives and the entry is neither
// erased nor changed.
const std::string& required_text(const StateMap& map, const std::string& key, std::string_view where) {
  auto it = map.find(key);
  if (it == map.end()) throw orv::UserError("no " + key + " in the " + std::string(where));
  return it->second;
}

std::int32_t required_number(const StateMap& map, const std::string& key, std::string_view where) {
  const std::string& text = required_text(map, key, where);
  auto number = orv::read_maybe_int32(text);
  if (!number) throw orv::UserError(key + " in the " + std::string(where) + " is not a number: " + orv::vt::show_string(text));
  return *number;
}

}  // namespace velmora::state
