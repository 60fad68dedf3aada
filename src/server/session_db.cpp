#include "server/session_db.h"

namespace velmora::server {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS sessionmap(sessionid TEXT, timestamp TEXT, serverurl TEXT, charactername TEXT, "
    "PRIMARY KEY(sessionid));";
constexpr const char* kRegister =
    "INSERT OR REPLACE INTO sessionmap (sessionid, timestamp, serverurl, charactername) "
    "VALUES(?, datetime('now'), ?, ?);";
constexpr const char* kRow = "SELECT serverurl, charactername FROM sessionmap WHERE sessionid = ?;";
// Kept rows beyond which the whole set is read afresh: a proxy that runs for
// months sees a new session at every login.
constexpr std::size_t kMaxKeptRows = 4096;

}  // namespace

SessionDb::SessionDb() : db_(orv::open_db("state", "sessionmap.sqlite3")) {
  orv::db_query_(*db_, kCreateTable, {});
}

void SessionDb::registerSession(const std::string& sessionId, const orv::Uri& server,
                                const std::string& characterName) {
  std::string url = server.to_string();
  {
    // Forgotten first: should the write fail half-way, the file is asked again.
    std::lock_guard<std::mutex> guard(rowsLock_);
    rows_.erase(sessionId);
  }
  orv::db_query_(*db_, kRegister, {sessionId, url, characterName});
  keep(sessionId, Row{std::move(url), characterName}, true);
}

void SessionDb::keep(const std::string& sessionId, Row row, bool written) {
  std::lock_guard<std::mutex> guard(rowsLock_);
  if (rows_.size() >= kMaxKeptRows) rows_.clear();
  // A row read from the file never replaces one written meanwhile.
  if (written) rows_[sessionId] = std::move(row);
  else rows_.emplace(sessionId, std::move(row));
}

std::optional<SessionDb::Row> SessionDb::row(const std::string& sessionId) {
  {
    std::lock_guard<std::mutex> guard(rowsLock_);
    if (auto it = rows_.find(sessionId); it != rows_.end()) return it->second;
  }
  std::vector<orv::Row> rows = orv::db_query(*db_, kRow, {sessionId});
  if (rows.size() != 1 || rows[0].size() != 2) return std::nullopt;
  Row found{rows[0][0], rows[0][1]};
  keep(sessionId, found, false);
  return found;
}

std::optional<std::string> SessionDb::character_name(const std::string& sessionId) {
  std::optional<Row> found = row(sessionId);
  return found ? found->characterName : std::nullopt;
}

std::optional<std::string> SessionDb::server_url(const std::string& sessionId) {
  std::optional<Row> found = row(sessionId);
  return found ? found->serverUrl : std::nullopt;
}

}  // namespace velmora::server
