// The session id: the MD5 of the game's session cookie value.
#pragma once

#include <optional>
#include <string>

namespace velmora::orv {

// Nothing unless the cookie holds exactly one "PHPSESSID=" value.
std::optional<std::string> getSessionId(const std::optional<std::string>& cookie);
// That one "PHPSESSID=" value itself, under the same rule.
std::optional<std::string> session_cookie_value(const std::optional<std::string>& cookie);

}  // namespace velmora::orv
