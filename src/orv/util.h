// Common helpers: reading numbers, MD5 and the session id, patterns, the
// environment, directories, SQLite queries, URI parameters and the release text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"

struct sqlite3;

namespace velmora::orv {

extern const char* const release_version;     // the release version text
extern const char* const user_agent_string;   // "velmora/" + release_version

// A whole number in its standard textual form (see the reader's rules), or nothing.
// The result must fit in 64 bits; read_maybe_int32 also requires 32 bits.
std::optional<std::int64_t> read_maybe_int(std::string_view text);
std::optional<std::int32_t> read_maybe_int32(std::string_view text);
// Commas removed, then read_maybe_int; raises UserError when unreadable.
std::int64_t read_int_commas(std::string_view text);
// read_maybe_int, raising "read_e error: for type Int: " + text when unreadable.
std::int64_t read_e_int(std::string_view text);

std::string get_md5(std::string_view text);  // 32 lower-case hex digits
std::optional<std::string> getSessionId(const std::optional<std::string>& cookie);

// Every non-overlapping match of a POSIX extended pattern (leftmost-longest,
// newline an ordinary character), each as the list of its group captures.
using Match = std::vector<std::string>;
std::vector<Match> getMatches(std::string_view pattern, std::string_view text);
// The one group of the one match, or "?" with a line on standard error.
std::string getMatchStr(std::string_view pattern, std::string_view text);

std::optional<std::string> lookup_env(const std::string& name);

std::string base_directory();                      // always ends in "/"
std::string get_directory(std::string_view kind);  // "state", "detailed log", "log"; created
// The file in the directory of the kind. A name that contains "/" or a NUL byte,
// or is "." or "..", is refused with a UserError.
std::string get_file_path(std::string_view kind, std::string_view file_name);

// SQLite helpers; every failure raises a UserError with SQLite's message.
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

// The query's form fields; nothing when the URI has no query.
OptParams get_uri_params(const Uri& uri);
// Decodes one form-urlencoded component: "+" is a blank, "%hh" a byte.
std::string form_decode(std::string_view text);
// A URI reference; raises UserError for a text that is not one.
Uri make_uri(std::string_view text);

bool state_available(const RefType& ref);

}  // namespace velmora::orv
