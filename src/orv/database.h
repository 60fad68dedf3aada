// SQLite access: an owned connection and parameterised queries over text columns.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace velmora::orv {

// Every failure raises a UserError with SQLite's message.
class Database {
 public:
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

using Row = std::vector<std::optional<std::string>>;
std::unique_ptr<Database> open_db(std::string_view kind, std::string_view file_name);
std::vector<Row> db_query(Database& db, const std::string& sql, const std::vector<std::optional<std::string>>& params);
void db_query_(Database& db, const std::string& sql, const std::vector<std::optional<std::string>>& params);

}  // namespace velmora::orv
