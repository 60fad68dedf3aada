// The masking of secrets in texts meant for the console and the logs: session
// cookie values and the values of "pwd" and "password" fields. Requests, scripts
// and state files keep the real values.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace velmora::orv {

inline constexpr std::string_view kMask = "********";

// The pair names whose values are secrets.
inline constexpr std::array<std::string_view, 2> kSecretNames = {"pwd", "password"};
inline bool is_secret_name(std::string_view name) {
  for (std::string_view secret : kSecretNames) {
    if (name == secret) return true;
  }
  return false;
}

// The text with the value after every "PHPSESSID=" replaced by kMask.
std::string mask_cookie(std::string_view text);
// The text with cookie values, secret query values ("?pwd=...", "&password=...")
// and secret values of rendered pairs ("(\"pwd\",\"...\")") masked. Idempotent.
std::string mask_text(std::string_view text);
// A cookie as console lines show it: its name kept, its value masked whatever the
// name ("NAME=value" becomes "NAME=********", a cookie without "=" just kMask).
std::string masked_cookie(std::string_view cookie);

}  // namespace velmora::orv
