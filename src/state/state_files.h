// The persistent state maps, one value-text file each in the state directory.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "orv/records.h"
#include "state/state_store.h"

namespace velmora::state {

// File names in the state directory.
std::string session_file_name(const std::string& sessionId);
std::string char_file_name(const std::string& character);
std::string ascension_file_name(const std::string& character, const std::string& ascension);
std::string day_file_name(const std::string& character, const std::string& ascension, const std::string& day);
std::string daymap_file_name(const std::string& character, const std::string& turnsBeforeRun,
                             const std::string& rollover);

// The map in the named file of the state directory. A missing file prints
// "State file <name> does not already exist." and gives the empty map; a file
// that is not exactly one map rendering (plus at most one line feed) raises.
StateMap read_state_file(const std::string& file_name);

// Replaces the named file with the map's rendering. The replacement is skipped
// when this process last read or wrote exactly that text to that file and the
// file on disk is still that one: the same inode, size and times and, while
// those times are within a second of the look, the same bytes. A read gives
// the map it kept only on the same terms. Reads and writes of one file by the
// threads of this process take turns.
void write_state_file(const std::string& file_name, const StateMap& map);

// The session id of the record's cookie.
std::optional<std::string> read_session_id(const orv::RefType& ref);

// The session id and a copy of the current content of the record's state cell.
std::pair<std::optional<std::string>, std::optional<StateMaps>> read_session_state(const orv::RefType& ref);

// Writes the session, character, ascension and day files, in that order; does
// nothing without a session id or without state.
void save_state_files(const orv::RefType& ref);

// Writes the empty map to the session's file, so the next load retrieves the
// session data again. Raises without a session id.
void reset_session_state_file(const orv::RefType& ref);

}  // namespace velmora::state
