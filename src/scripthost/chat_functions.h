// The chat script's own functions: who is who, and a small store of strings per
// character in "state/chat-<name>.state", read afresh on every call.
#pragma once

#include <string>

#include "orv/records.h"

namespace velmora::scripthost {

std::string chat_state_file_name(const std::string& character);  // "chat-<name>.state"

// The character name of the record's connection; raises when it holds none.
std::string get_character_name(const orv::RefType& ref);

// The player's id in decimal, or "-1" when the game's answer to "/whois" links
// no player or more than one.
std::string get_player_id(const orv::RefType& ref, const std::string& name);

// The value under the key in the character's chat state, "" when absent.
std::string get_chat_state(const orv::RefType& ref, const std::string& key);

// Stores the value (an empty one too) and rewrites the whole file.
void set_chat_state(const orv::RefType& ref, const std::string& key, const std::string& value);

}  // namespace velmora::scripthost
