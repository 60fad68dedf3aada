// The character pane's password hash and the chat commands the proxy sends itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orv/records.h"

namespace velmora::orv {

// The pane's "pwdhash" declaration, fetched afresh from "/charpane.php";
// "?" when the pane does not declare it exactly once.
std::string get_pwdhash(const RefType& ref);

// Sends a chat command (fetching a fresh password hash first) and gives the reply.
std::string submit_chat_command(const std::string& command, const RefType& ref);

// The id in the reply to "/whois <name>" when it links exactly one player.
std::optional<std::int64_t> whois_player_id(const std::string& name, const RefType& ref);

}  // namespace velmora::orv
