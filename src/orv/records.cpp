#include "orv/records.h"

#include "orv/masking.h"
#include "orv/session_id.h"

namespace velmora::orv {

SessionDataType make_session_data() {
  SessionDataType data;
  data.statusLock = std::make_shared<std::mutex>();
  data.statusCache = make_cell<StatusCache>();
  data.retrievalLogState = make_cell<std::optional<double>>();
  data.sessionCache = make_cell<std::shared_ptr<scripthost::SessionCache>>();
  data.secrets = std::make_shared<SessionSecrets>();
  return data;
}

void keep_session_secrets(const RefType& ref, std::string_view pwdHash) {
  if (!ref.sessionData.secrets || pwdHash.size() < kMinSecretLength) return;
  // The game gave a hash for this cookie: the cookie is the game's, not one a
  // request made up.
  if (std::optional<std::string> cookie = session_cookie_value(ref.connection.cookie))
    ref.sessionData.secrets->set_cookie(*cookie);
  ref.sessionData.secrets->set_pwd_hash(pwdHash);
}

RefType logging_only_record(LogChan chan) {
  RefType ref;
  ref.logChan = std::move(chan);
  return ref;
}

// An unset state cell counts as unavailable and is not read.
bool state_available(const RefType& ref) { return ref.state && ref.state->read([](const std::optional<StateMaps>& maps) { return maps.has_value(); }); }

}  // namespace velmora::orv
