/*
 * Answers the chat script's questions about names and ids, and keeps its strings in a state file
 * named after the connected character. Both state functions look up that name and read the file on
 * each call, so a change of character switches files.
 */
#include "scripthost/chat_functions.h"

#include <cstdint>
#include <optional>

#include "orv/command.h"
#include "state/state_files.h"
#include "state/state_loading.h"

namespace velmora::scripthost {

std::string chat_state_file_name(const std::string& character) { return "chat-" + character + ".state"; }

std::string get_character_name(const orv::RefType& ref) { return state::get_connection_charname(ref); }

std::string get_player_id(const orv::RefType& ref, const std::string& name) {
  std::optional<std::int64_t> id = orv::whois_player_id(name, ref);
  return id ? std::to_string(*id) : "-1";
}

std::string get_chat_state(const orv::RefType& ref, const std::string& key) {
  state::StateMap map = state::read_state_file(chat_state_file_name(get_character_name(ref)));
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

void set_chat_state(const orv::RefType& ref, const std::string& key, const std::string& value) {
  std::string file = chat_state_file_name(get_character_name(ref));
  // Read first, so that rewriting the file keeps the other keys.
  state::StateMap map = state::read_state_file(file);
  map[key] = value;
  state::write_state_file(file, map);
}

}  // namespace velmora::scripthost
