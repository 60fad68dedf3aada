#include "orv/command.h"

#include "orv/http_client.h"
#include "orv/page_access.h"
#include "orv/util.h"

namespace velmora::orv {

std::string get_pwdhash(const RefType& ref) {
  return getMatchStr(R"re(var pwdhash = "([0-9a-f]+)";)re", rawgetpage("/charpane.php", ref));
}

std::string chat_form_encode(const Params& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    // "#" is escaped too: raw, it would end the query of the chat URI at a fragment.
    out += form_escape(name, "#") + "=" + form_escape(value, "#");
  }
  return out;
}

std::string submit_chat_command(const std::string& command, const RefType& ref) {
  std::string pwd = get_pwdhash(ref);
  return rawgetpage("/submitnewchat.php?" + chat_form_encode({{"pwd", pwd}, {"graf", command}}), ref);
}

std::optional<std::int64_t> whois_player_id(const std::string& name, const RefType& ref) {
  std::string reply = submit_chat_command("/whois " + name, ref);
  auto links = getMatches(R"re(<a target=mainpane href="showplayer.php\?who=([0-9]+)">)re", reply);
  if (links.size() != 1) return std::nullopt;
  return read_maybe_int(links[0].at(0));
}

}  // namespace velmora::orv
