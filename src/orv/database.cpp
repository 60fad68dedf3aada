/*
 * Runs SQL text against one SQLite connection and returns the rows as optional strings. db_query
 * takes the connection's mutex, gets a prepared statement from the Database's cache, binds, steps
 * to the end and resets the statement. The cache has no lock of its own and relies on that mutex.
 */
#include "orv/database.h"

#include <sqlite3.h>

#include "orv/paths.h"
#include "orv/types.h"

namespace velmora::orv {

Database::Database(const std::string& path) {
  // FULLMUTEX gives the connection the mutex that db_query takes, which lets threads share one
  // Database.
  int rc = ::sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still leaves a handle, which holds the message and must be closed. The
    // message is copied first because closing frees it.
    std::string message = db_ != nullptr ? ::sqlite3_errmsg(db_) : ::sqlite3_errstr(rc);
    ::sqlite3_close(db_);
    db_ = nullptr;
    throw UserError("sqlite open " + path + ": " + message);
  }
}

// The queries come from the code, a handful; a text made at run time must not
// make the cache grow for ever.
constexpr std::size_t kMaxStatements = 32;

Database::~Database() {
  // Statements go before the connection: sqlite3_close refuses to close while any are unfinalised.
  for (auto& [sql, stmt] : statements_) ::sqlite3_finalize(stmt);
  ::sqlite3_close(db_);
}

sqlite3_stmt* Database::statement(const std::string& sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (::sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
    throw UserError(std::string("sqlite prepare: ") + ::sqlite3_errmsg(db_));
  }
  if (stmt == nullptr) return nullptr;  // the text held no statement
  // The 33rd distinct text drops all 32 kept statements, so a pointer from an earlier call must
  // not be used after a later one. db_query is done with its statement before it leaves the mutex.
  if (statements_.size() >= kMaxStatements) {
    for (auto& [text, kept] : statements_) ::sqlite3_finalize(kept);
    statements_.clear();
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

std::unique_ptr<Database> open_db(std::string_view kind, std::string_view file_name) {
  return std::make_unique<Database>(get_file_path(kind, file_name));
}

namespace {

const char* column_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real";
    case SQLITE_BLOB: return "a blob";
    default: return "a value of another type";
  }
}

}  // namespace

std::vector<Row> db_query(Database& db, const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  sqlite3* handle = db.handle();
  // Held for the whole query so that the error message read after a failure is this query's.
  sqlite3_mutex* mutex = ::sqlite3_db_mutex(handle);
  // The mutex is recursive, so the SQLite calls below can take it again on this thread.
  if (mutex != nullptr) ::sqlite3_mutex_enter(mutex);
  // Declared before the statement's guard and so destroyed after it: the reset still happens under
  // the mutex.
  struct Leave {
    sqlite3_mutex* m;
    ~Leave() {
      if (m != nullptr) ::sqlite3_mutex_leave(m);
    }
  } leave{mutex};

  // Copies the message while the exception is being built, before unwinding resets the statement.
  auto fail = [&](const char* step) -> UserError {
    return UserError(std::string("sqlite ") + step + ": " + ::sqlite3_errmsg(handle));
  };
  // A kept statement is reset on every way out, so that it holds no lock and no
  // bound text between queries.
  struct Reset {
    void operator()(sqlite3_stmt* s) const {
      ::sqlite3_reset(s);
      ::sqlite3_clear_bindings(s);
    }
  };
  std::unique_ptr<sqlite3_stmt, Reset> stmt(db.statement(sql));
  std::vector<Row> rows;
  if (!stmt) return rows;  // the text held no statement
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] binds to position 1.
    int position = static_cast<int>(i + 1);
    // An absent value binds NULL, while an empty string binds empty text. SQLITE_TRANSIENT makes
    // SQLite take its own copy.
    int rc = params[i] ? ::sqlite3_bind_text64(stmt.get(), position, params[i]->data(), params[i]->size(),
                                               SQLITE_TRANSIENT, SQLITE_UTF8)
                       : ::sqlite3_bind_null(stmt.get(), position);
    if (rc != SQLITE_OK) throw fail("bind");
  }
  for (;;) {
    int rc = ::sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw fail("step");
    Row row;
    int columns = ::sqlite3_column_count(stmt.get());
    for (int c = 0; c < columns; ++c) {
      // Read before the value is fetched, as fetching may convert the column.
      int type = ::sqlite3_column_type(stmt.get(), c);
      if (type == SQLITE_NULL) {
        row.emplace_back();
      } else if (type == SQLITE_TEXT) {
        auto* bytes = reinterpret_cast<const char*>(::sqlite3_column_text(stmt.get(), c));
        // The byte count keeps text with embedded NULs whole; it is asked for after the text, so
        // it matches the UTF-8 form.
        row.emplace_back(std::string(bytes, static_cast<std::size_t>(::sqlite3_column_bytes(stmt.get(), c))));
      } else {
        throw UserError("sqlite column " + std::to_string(c + 1) + " holds " + column_type_name(type) +
                        ", not text");
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// For statements run for their effect; it still steps to the end, and a non-text result column
// raises here too.
void db_query_(Database& db, const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  db_query(db, sql, params);
}

}  // namespace velmora::orv
