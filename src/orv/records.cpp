/*
 * Builds session records with fresh or empty parts and tests whether the character state is
 * present.
 */
#include "orv/records.h"

namespace velmora::orv {

SessionDataType make_session_data() {
  SessionDataType data;
  // A shared pointer, so copies of the data lock the same mutex.
  data.statusLock = std::make_shared<std::mutex>();
  data.statusCache = make_cell<StatusCache>();
  data.retrievalLogState = make_cell<std::optional<double>>();
  data.sessionCache = make_cell<std::shared_ptr<scripthost::SessionCache>>();
  return data;
}

RefType logging_only_record(LogChan chan) {
  RefType ref;
  ref.logChan = std::move(chan);
  return ref;
}

// An unset state cell counts as unavailable and is not read.
bool state_available(const RefType& ref) { return ref.state && ref.state->read([](const std::optional<StateMaps>& maps) { return maps.has_value(); }); }

}  // namespace velmora::orv
