#include "orv/command.h"

#include "orv/http_client.h"
#include "orv/masking.h"
#include "orv/page_access.h"
#include "orv/numbers.h"
#include "orv/patterns.h"
#include "orv/form_encoding.h"

namespace velmora::orv {

std::string get_pwdhash(const RefType& ref) {
  std::string hash = getMatchStr(R"re(var pwdhash = "([0-9a-f]+)";)re", rawgetpage("/charpane.php", ref));
  keep_session_secrets(ref, hash);
  return hash;
}

std::string submit_chat_command(const std::string& command, const RefType& ref) {
  std::string pwd = get_pwdhash(ref);
  return rawgetpage("/submitnewchat.php?" + chat_form_encode({{"pwd", pwd}, {"graf", command}}), ref);
}

std::optional<std::int64_t> whois_player_id(const std::string& name, const RefType& ref) {
  std::string reply = submit_chat_command("/whois " + name, ref);
  auto links = getMatches(R"re(<a target=mainpane href="showplayer.php\?who=([0-9]+)">)re", reply);
  // No link or several links both give nothing, so an ambiguous name never yields an id.
  if (links.size() != 1) return std::nullopt;
  return read_maybe_int(links[0].at(0));
}

}  // namespace velmora::orv
