// The session map database: which game server and character belong to a game
// session, kept across restarts in "sessionmap.sqlite3" of the state directory.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "orv/database.h"
#include "orv/uri.h"

namespace velmora::server {

class SessionDb {
 public:
  // Opens (creating when missing) the file and its table. Raises when it cannot.
  SessionDb();

  // Stores the session's server and character; a row the session id already has
  // is replaced, so a session logged in again follows its latest login.
  void registerSession(const std::string& sessionId, const orv::Uri& server, const std::string& characterName);
  std::optional<std::string> character_name(const std::string& sessionId);
  std::optional<std::string> server_url(const std::string& sessionId);

 private:
  struct Row {
    std::optional<std::string> serverUrl, characterName;
  };
  std::optional<Row> row(const std::string& sessionId);
  // written: the row this process has just stored, else one read from the file.
  void keep(const std::string& sessionId, Row row, bool written);

  // Serialized by the database library itself: the handle is shared by every
  // connection thread, whichever worker's job it runs.
  std::unique_ptr<orv::Database> db_;
  // The rows read or written so far. Only this process writes the table, and
  // every write passes here, so a kept row is the row in the file; every request
  // asks for its session's row, and the file costs more than a page's scripts.
  std::mutex rowsLock_;  // guards rows_
  std::unordered_map<std::string, Row> rows_;
};

}  // namespace velmora::server
