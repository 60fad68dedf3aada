#include "orv/command.h"

#include <cstring>

#include "orv/page_access.h"
#include "orv/util.h"

namespace velmora::orv {

namespace {

// Unreserved and reserved URI characters, less the form's own separators and "#",
// which would end the query at a fragment.
bool stays_raw(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("-._~:/?[]@!$'()*,;", c) != nullptr;
}

std::string form_component(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += '+';
    } else if (stays_raw(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string get_pwdhash(const RefType& ref) {
  return getMatchStr(R"re(var pwdhash = "([0-9a-f]+)";)re", rawgetpage("/charpane.php", ref));
}

std::string chat_form_encode(const Params& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_component(name) + "=" + form_component(value);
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
