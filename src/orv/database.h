// SQLite access: an owned connection and parameterised queries over text columns.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::orv {

// Every failure raises a UserError with SQLite's message.
class Database {
 public:
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  sqlite3* handle() const { return db_; }

  // The statement of a query text, prepared on its first use and kept for the
  // next ones (a query of a request is parsed once per process). Null when the
  // text holds no statement. Only under the connection's mutex; the caller
  // resets the statement after each use.
  sqlite3_stmt* statement(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;  // under the connection's mutex
};

using Row = std::vector<std::optional<std::string>>;
std::unique_ptr<Database> open_db(std::string_view kind, std::string_view file_name);
std::vector<Row> db_query(Database& db, const std::string& sql, const std::vector<std::optional<std::string>>& params);
void db_query_(Database& db, const std::string& sql, const std::vector<std::optional<std::string>>& params);

}  // namespace velmora::orv
