/*
 * Maps the stateset names scripts use onto the kinds and keys of the state store. Reads and writes
 * take the same path: first check that state is available, then resolve the slot, then call the
 * store. An unresolved slot becomes a UserError naming the stateset.
 */
#include "scripthost/state_access.h"

#include <optional>
#include <string_view>
#include <utility>

#include "orv/value_text.h"
#include "state/state_store.h"

namespace velmora::scripthost {

namespace {

// The state kind and the key in its map that a stateset and key stand for.
struct StateSlot {
  // A view of either a literal or the caller's stateset string, so a slot must not outlive that
  // argument.
  std::string_view kind;
  std::string key;
};

std::optional<StateSlot> slot_of(const std::string& stateset, const std::string& key, bool writing) {
  // Fight state shares the day map: stateset "fight" with key "round" names the same entry as
  // stateset "day" with key "fight.round".
  if (stateset == "fight") return StateSlot{"day", std::string(state::kFightPrefix) + key};
  if (stateset == "ascension" || stateset == "day" || stateset == "session") return StateSlot{stateset, key};
  // A write to "character" falls through to no slot, which set_state reports as not writable.
  if (stateset == "character" && !writing) return StateSlot{"character", key};
  return std::nullopt;
}

void require_state(const orv::RefType& ref, std::string_view verb, const std::string& key) {
  if (!orv::state_available(ref))
    throw orv::UserError("Error: Trying to " + std::string(verb) + " state \"" + key +
                         "\" before state is available.");
}

}  // namespace

std::string get_state(const orv::RefType& ref, const std::string& stateset, const std::string& key) {
  require_state(ref, "get", key);
  std::optional<StateSlot> slot = slot_of(stateset, key, false);
  if (!slot) throw orv::UserError("cannot read stateset " + orv::vt::show_string(stateset));
  // A script cannot tell an absent key from an empty value, which fits set_state removing the key
  // when given "".
  return state::get_state_value(ref.state, slot->kind, slot->key).value_or("");
}

void set_state(const orv::RefType& ref, const std::string& stateset, const std::string& key,
               const std::string& value) {
  require_state(ref, "set", key);
  std::optional<StateSlot> slot = slot_of(stateset, key, true);
  if (!slot) throw orv::UserError("cannot write to stateset " + orv::vt::show_string(stateset));
  if (value.empty()) state::unset_state_value(ref.state, slot->kind, slot->key);
  else state::set_state_value(ref.state, slot->kind, slot->key, value);
}

std::string can_read_state(const orv::RefType& ref) { return orv::state_available(ref) ? "yes" : "no"; }

void reset_fight_state(const orv::RefType& ref) { state::clear_fight_state(ref.state); }

}  // namespace velmora::scripthost
