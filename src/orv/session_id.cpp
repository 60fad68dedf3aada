#include "orv/session_id.h"

#include "orv/md5.h"
#include "orv/patterns.h"

namespace velmora::orv {

std::optional<std::string> getSessionId(const std::optional<std::string>& cookie) {
  if (!cookie) return std::nullopt;
  auto matches = getMatches("PHPSESSID=([0-9a-z]+)", *cookie);
  if (matches.size() != 1) return std::nullopt;
  return get_md5(matches[0][0]);
}

}  // namespace velmora::orv
