#include "orv/records.h"

namespace velmora::orv {

SessionDataType make_session_data() {
  SessionDataType data;
  data.statusLock = std::make_shared<std::mutex>();
  data.statusCache = make_cell<std::optional<std::string>>();
  data.retrievalLogState = make_cell<std::optional<double>>();
  data.sessionCache = make_cell<std::shared_ptr<void>>();
  return data;
}

RefType logging_only_record(LogChan chan) {
  RefType ref;
  ref.logChan = std::move(chan);
  return ref;
}

}  // namespace velmora::orv
