/*
 * Builds a session's shared record the first time its key is asked for and hands out copies of it
 * afterwards, with one lock around lookup and insertion.
 */
#include "server/session_map.h"

#include "orv/connection.h"

namespace velmora::server {

orv::ServerSessionType SessionMap::find_or_create(const Key& key) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (auto it = entries_.find(key); it != entries_.end()) return it->second;
  orv::ServerSessionType entry;
  entry.pageConnection = orv::make_server_connection(key.second, timeouts_);
  entry.chatConnection = orv::make_server_connection(key.second, timeouts_);
  entry.reservedCell = orv::make_cell<std::shared_ptr<void>>();
  entry.sessionDataOf = orv::make_session_data();
  // The copy is made before the lock is released.
  return entries_.emplace(key, std::move(entry)).first->second;
}

}  // namespace velmora::server
