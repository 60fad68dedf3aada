// The five string maps of a request's character state, reached by kind and key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orv/records.h"
#include "orv/types.h"

namespace velmora::state {

using StateMap = orv::StringMap;
using orv::StateCell;
using orv::StateMaps;

// Day-map keys with this prefix hold the fight entries that scripts see apart.
inline constexpr std::string_view kFightPrefix = "fight.";

// The kind is one of "request", "session", "character", "ascension", "day".
// Every operation raises a UserError when the cell holds no state or the kind is
// unknown, and then leaves the cell as it was.
std::optional<std::string> get_state_value(const StateCell& cell, std::string_view kind, const std::string& key);
void set_state_value(const StateCell& cell, std::string_view kind, const std::string& key, std::string value);
void unset_state_value(const StateCell& cell, std::string_view kind, const std::string& key);
void clear_fight_state(const StateCell& cell);

// The map of the kind inside maps; raises a UserError for an unknown kind.
StateMap& select_state_map(StateMaps& maps, std::string_view kind);
const StateMap& select_state_map(const StateMaps& maps, std::string_view kind);

inline constexpr const char* kStateNotAvailable = "state not available";

// Calls f with the cell's maps, in place under the cell's lock, and gives f's
// result; raises a UserError when the cell holds no state. A read-modify-write
// inside one update_state is one step for every other thread. f must not reach
// the cell again, and what f raises leaves the maps as f left them.
template <class F>
decltype(auto) read_state(const StateCell& cell, F&& f) {
  if (!cell) throw orv::UserError(kStateNotAvailable);
  return cell->read([&](const std::optional<StateMaps>& maps) -> decltype(auto) {
    if (!maps) throw orv::UserError(kStateNotAvailable);
    return f(*maps);
  });
}
template <class F>
decltype(auto) update_state(const StateCell& cell, F&& f) {
  if (!cell) throw orv::UserError(kStateNotAvailable);
  return cell->update([&](std::optional<StateMaps>& maps) -> decltype(auto) {
    if (!maps) throw orv::UserError(kStateNotAvailable);
    return f(*maps);
  });
}

// The text under key, and that text read as a 32-bit whole number (the ascension
// number and the day). Each raises a UserError naming the key and where (the
// map's description) when the key is absent or the text is not such a number.
const std::string& required_text(const StateMap& map, const std::string& key, std::string_view where);
std::int32_t required_number(const StateMap& map, const std::string& key, std::string_view where);

}  // namespace velmora::state
