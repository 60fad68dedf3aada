#include "orv/session_id.h"

#include <utility>

#include "orv/md5.h"
#include "orv/patterns.h"

namespace velmora::orv {

std::optional<std::string> getSessionId(const std::optional<std::string>& cookie) {
  if (!cookie) return std::nullopt;
  // One request asks for it several times (its state files are named by it),
  // always with the same cookie: the last answer of this thread is kept.
  thread_local std::optional<std::pair<std::string, std::optional<std::string>>> last;
  if (last && last->first == *cookie) return last->second;
  std::optional<std::string> id;
  if (std::optional<std::string> value = session_cookie_value(cookie)) id = get_md5(*value);
  last.emplace(*cookie, id);
  return id;
}

std::optional<std::string> session_cookie_value(const std::optional<std::string>& cookie) {
  if (!cookie) return std::nullopt;
  auto matches = getMatches("PHPSESSID=([0-9a-z]+)", *cookie);
  if (matches.size() != 1) return std::nullopt;
  return matches[0][0];
}

}  // namespace velmora::orv
