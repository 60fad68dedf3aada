// Loading a request's five state maps, retrieving the session's character and
// day from the game when the session file does not know them yet.
#pragma once

#include <string>

#include "orv/records.h"
#include "state/state_store.h"

namespace velmora::state {

// Reads the state files anew and gives the maps (the request map empty); the
// caller stores them in the record's cell. Raises when there is no session id,
// a page read fails, a file does not parse or a name part is missing.
StateMaps ensure_state_loaded(const orv::RefType& ref);

// The character name of the record's connection; raises when it holds none.
std::string get_connection_charname(const orv::RefType& ref);

}  // namespace velmora::state
