#include "server/session_db.h"

namespace velmora::server {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS sessionmap(sessionid TEXT, timestamp TEXT, serverurl TEXT, charactername TEXT, "
    "PRIMARY KEY(sessionid));";
constexpr const char* kRegister =
    "INSERT OR REPLACE INTO sessionmap (sessionid, timestamp, serverurl, charactername) "
    "VALUES(?, datetime('now'), ?, ?);";
constexpr const char* kCharacterName = "SELECT charactername FROM sessionmap WHERE sessionid = ?;";
constexpr const char* kServerUrl = "SELECT serverurl FROM sessionmap WHERE sessionid = ?;";

}  // namespace

SessionDb::SessionDb() : db_(orv::open_db("state", "sessionmap.sqlite3")) {
  orv::db_query_(*db_, kCreateTable, {});
}

void SessionDb::registerSession(const std::string& sessionId, const orv::Uri& server,
                                const std::string& characterName) {
  orv::db_query_(*db_, kRegister, {sessionId, server.to_string(), characterName});
}

std::optional<std::string> SessionDb::lookup(const std::string& sql, const std::string& sessionId) {
  std::vector<orv::Row> rows = orv::db_query(*db_, sql, {sessionId});
  if (rows.size() == 1 && rows[0].size() == 1) return rows[0][0];
  return std::nullopt;
}

std::optional<std::string> SessionDb::character_name(const std::string& sessionId) {
  return lookup(kCharacterName, sessionId);
}

std::optional<std::string> SessionDb::server_url(const std::string& sessionId) {
  return lookup(kServerUrl, sessionId);
}

}  // namespace velmora::server
