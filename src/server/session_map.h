// The server's in-memory session map: one entry per (session id, game server),
// made on first use and kept for the life of the process.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "orv/client_timeouts.h"
#include "orv/records.h"

namespace velmora::server {

class SessionMap {
 public:
  using Key = std::pair<std::optional<std::string>, std::string>;  // (session id, server base URL text)

  // The game-server connections of every entry wait on the server this long.
  explicit SessionMap(orv::ClientTimeouts timeouts = {}) : timeouts_(timeouts) {}

  // The entry of the key; a missing one is made (page connection, then chat
  // connection, then the empty cells) with the lock held, so two requests of a
  // new session share one pair of game-server connections.
  orv::ServerSessionType find_or_create(const Key& key);

 private:
  const orv::ClientTimeouts timeouts_;
  std::mutex mutex_;  // held for a lookup and for the whole making of a missing entry
  std::map<Key, orv::ServerSessionType> entries_;
};

}  // namespace velmora::server
