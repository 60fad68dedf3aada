// The character state as scripts see it: the statesets "character" (read
// only), "ascension", "day", "session" and "fight" (the day map's "fight."
// keys). Changes reach the state files only when the request saves its state.
#pragma once

#include <string>

#include "orv/records.h"

namespace velmora::scripthost {

// The value under the key, "" when absent. Raises a UserError when no state is
// available (whatever the stateset) or the stateset cannot be read.
std::string get_state(const orv::RefType& ref, const std::string& stateset, const std::string& key);

// Stores a non-empty value, removes the key for an empty one. Raises a
// UserError when no state is available or the stateset cannot be written.
void set_state(const orv::RefType& ref, const std::string& stateset, const std::string& key,
               const std::string& value);

std::string can_read_state(const orv::RefType& ref);  // "yes" or "no"

// Removes every "fight." key of the day map; raises when no state is available.
void reset_fight_state(const orv::RefType& ref);

}  // namespace velmora::scripthost
