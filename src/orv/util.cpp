/*
 * Reads whole numbers, derives session ids from cookies, runs POSIX patterns, finds the program's
 * directories and queries SQLite. One parser serves the integer readers, which differ in range and
 * in how they report unreadable text. Pattern searches share a mutex-guarded cache of compiled
 * patterns, and the session id is the MD5 of what such a search captures. A database is opened by
 * kind and file name: the name is checked, the directory created, and the resulting connection is
 * then passed to the query functions.
 */
#include "orv/util.h"

#include <openssl/evp.h>
#include <regex.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "orv/chars.h"
#include "orv/value_text.h"

namespace velmora::orv {

const char* const release_version = "1.0.0";
// The version is spelled out again here, so this text and release_version have to change together.
const char* const user_agent_string = "velmora/1.0.0";

// ---- Reading numbers ------------------------------------------------------

namespace {

// Blank, tab, line feed, vertical tab, form feed, carriage return, and the
// no-break space (0xA0): the white space of the standard reader.
bool is_white(char c) {
  // Plain char may be signed, and then byte 0xA0 would be negative and never equal 0xA0; the
  // unsigned copy avoids that.
  unsigned char u = static_cast<unsigned char>(c);
  return u == ' ' || (u >= '\t' && u <= '\r') || u == 0xA0;
}

// Parses one integer in a single pass; pos_ is not rewound, so an instance serves one read().
// Parentheses may nest around the number, but the minus sign belongs inside them: "( -5 )" gives
// -5, while "-(5)" gives nothing because read_magnitude finds no digit at "(".
class NumberReader {
 public:
  explicit NumberReader(std::string_view text) : text_(text) {}

  std::optional<std::int64_t> read() {
    skip_white();
    int open = 0;
    while (peek() == '(') {
      ++pos_;
      ++open;
      skip_white();
    }
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
      skip_white();
    }
    auto magnitude = read_magnitude();
    if (!magnitude) return std::nullopt;
    // Each parenthesis counted on the way in must be closed here; "((7)" fails on the second
    // round.
    for (; open > 0; --open) {
      skip_white();
      if (peek() != ')') return std::nullopt;
      ++pos_;
    }
    if (pos_ != text_.size()) return std::nullopt;
    constexpr std::uint64_t kMaxPositive = 9223372036854775807ULL;
    if (negative) {
      // The negative range reaches one further than the positive one, so 2^63 is accepted here but
      // not below. Subtracting from an unsigned zero gives the right bits for -2^63, where
      // negating a signed value would overflow.
      if (*magnitude > kMaxPositive + 1) return std::nullopt;
      return static_cast<std::int64_t>(0 - *magnitude);
    }
    if (*magnitude > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
  }

 private:
  // The '\0' returned at the end matches none of the characters tested for, so callers need no
  // bounds check of their own.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }
  void skip_white() {
    while (!at_end() && is_white(text_[pos_])) ++pos_;
  }

  // Digits of one number token; nothing on overflow past 2^63 or when no digit follows.
  std::optional<std::uint64_t> read_magnitude() {
    int base = 10;
    // A prefix counts only when a valid digit follows it: "0x1F" gives 31 and "0o17" gives 15. For
    // "0xg" the base stays 10, the loop stops after the 0, and read() rejects the leftover text.
    if (peek() == '0' && pos_ + 2 < text_.size()) {
      char marker = text_[pos_ + 1];
      int wanted = (marker == 'x' || marker == 'X') ? 16 : (marker == 'o' || marker == 'O') ? 8 : 0;
      // "0x" not followed by a digit of its base is the number 0 followed by text.
      if (wanted != 0 && digit_value(text_[pos_ + 2], wanted) >= 0) {
        base = wanted;
        pos_ += 2;
      }
    }
    std::size_t start = pos_;
    std::uint64_t value = 0;
    constexpr std::uint64_t kLimit = 9223372036854775808ULL;
    while (!at_end()) {
      int d = digit_value(text_[pos_], base);
      if (d < 0) break;
      // Tested before multiplying, so value cannot wrap and stays at or below 2^63. In base 10,
      // with 922337203685477580 read so far, a further 8 is accepted (exactly 2^63) and a 9 is
      // refused.
      if (value > (kLimit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return std::nullopt;
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
      ++pos_;
    }
    if (pos_ == start) return std::nullopt;
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::int64_t> read_maybe_int(std::string_view text) { return NumberReader(text).read(); }

std::optional<std::int32_t> read_maybe_int32(std::string_view text) {
  auto value = read_maybe_int(text);
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// Commas are dropped wherever they stand, so "1,234" and "12,34" both give 1234. The error quotes
// the text as passed, commas included.
std::int64_t read_int_commas(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ',') digits += c;
  }
  auto value = read_maybe_int(digits);
  if (!value) throw UserError("read_int_commas: not a whole number: " + vt::show_string(text));
  return *value;
}

std::int64_t read_e_int(std::string_view text) {
  auto value = read_maybe_int(text);
  if (!value) throw std::runtime_error("read_e error: for type Int: " + std::string(text));
  return *value;
}

// ---- MD5 and the session id -----------------------------------------------

std::string get_md5(std::string_view text) {
  // The unique_ptr frees the context on the throwing path too.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    throw std::runtime_error("get_md5: the MD5 digest failed");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0x0a is written "0a" and leading zeros are kept.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

// Gives the MD5 of the cookie's value, not the value itself. A cookie text with no match, or with
// more than one, gives nothing, since no single session could be chosen.
std::optional<std::string> getSessionId(const std::optional<std::string>& cookie) {
  if (!cookie) return std::nullopt;
  auto matches = getMatches("PHPSESSID=([0-9a-z]+)", *cookie);
  if (matches.size() != 1) return std::nullopt;
  return get_md5(matches[0][0]);
}

// ---- Patterns -------------------------------------------------------------

namespace {

// Owns one compiled regex_t. Copying is disabled because two copies would both free the same
// compiled data.
class CompiledPattern {
 public:
  explicit CompiledPattern(const std::string& pattern) {
    int rc = ::regcomp(&re_, pattern.c_str(), REG_EXTENDED);
    if (rc != 0) {
      char message[256];
      ::regerror(rc, &re_, message, sizeof message);
      // Throwing from the constructor means the destructor does not run, so regfree is not called
      // on a pattern that failed to compile.
      throw UserError("bad pattern " + vt::show_string(pattern) + ": " + message);
    }
  }
  ~CompiledPattern() { ::regfree(&re_); }
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  // glibc's regexec locks the compiled pattern itself, so one may be shared.
  const regex_t* get() const { return &re_; }
  std::size_t groups() const { return re_.re_nsub; }

 private:
  regex_t re_;
};

// Returns shared ownership, so a pattern in use survives another thread clearing the cache.
std::shared_ptr<const CompiledPattern> compiled(std::string_view pattern) {
  static std::mutex mutex;  // guards cache
  static std::map<std::string, std::shared_ptr<const CompiledPattern>, std::less<>> cache;
  std::string key(pattern);
  // regcomp reads a C string and would silently stop at the NUL, compiling only the front of the
  // pattern.
  if (key.find('\0') != std::string::npos) throw UserError("bad pattern " + vt::show_string(pattern) + ": NUL byte");
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }
  // Compiled without the lock, so a slow pattern does not hold up other threads. Two threads may
  // compile the same one; emplace keeps the first, and each caller still gets a working object.
  auto made = std::make_shared<const CompiledPattern>(key);
  std::lock_guard<std::mutex> guard(mutex);
  // Scripts may build patterns from page text; a bounded cache keeps that harmless.
  if (cache.size() >= 512) cache.clear();
  cache.emplace(std::move(key), made);
  return made;
}

}  // namespace

std::vector<Match> getMatches(std::string_view pattern, std::string_view text) {
  auto re = compiled(pattern);
  // Slot 0 is the whole match and slots 1 onwards are the groups, so a pattern without groups
  // yields empty Match lists.
  std::vector<regmatch_t> slots(re->groups() + 1);
  std::vector<Match> matches;
  std::size_t pos = 0;
  // The end position is included so that an empty match there is found.
  while (pos <= text.size()) {
    slots[0].rm_so = static_cast<regoff_t>(pos);
    slots[0].rm_eo = static_cast<regoff_t>(text.size());
    // With REG_STARTEND the text may hold NUL bytes, and the offsets stay relative to
    // text.data(), so "^" never matches after the first character.
    if (::regexec(re->get(), text.data(), slots.size(), slots.data(), REG_STARTEND) != 0) break;
    Match groups;
    for (std::size_t g = 1; g < slots.size(); ++g) {
      // A group that took no part in the match has offset -1; it becomes an empty string, which
      // keeps group numbers aligned with indexes.
      if (slots[g].rm_so < 0) groups.emplace_back();
      else groups.emplace_back(text.substr(slots[g].rm_so, slots[g].rm_eo - slots[g].rm_so));
    }
    matches.push_back(std::move(groups));
    auto end = static_cast<std::size_t>(slots[0].rm_eo);
    // An empty match must step one character on, or the loop would never end. For "a*" on "baa"
    // the matches are empty at 0, "aa" at 1 and empty at 3.
    pos = end == static_cast<std::size_t>(slots[0].rm_so) ? end + 1 : end;
  }
  return matches;
}

// Needs exactly one match of a pattern with exactly one group; two matches give "?" just as none
// does.
std::string getMatchStr(std::string_view pattern, std::string_view text) {
  auto matches = getMatches(pattern, text);
  if (matches.size() == 1 && matches[0].size() == 1) return matches[0][0];
  std::fprintf(stderr, "getMatchStr error: %.*s\n", static_cast<int>(pattern.size()), pattern.data());
  return "?";
}

// ---- Environment and directories ------------------------------------------

std::optional<std::string> lookup_env(const std::string& name) {
  if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// HOME is consulted only when VELMORA_DIRECTORY is unset. The closing "/" matters because
// get_directory appends "state/" or "logs/" directly.
std::string base_directory() {
  std::string base;
  if (auto dir = lookup_env("VELMORA_DIRECTORY")) {
    base = *dir;
  } else {
    const char* home = ::getenv("HOME");
    if (home == nullptr) throw UserError("HOME is not set and VELMORA_DIRECTORY names no base directory");
    base = std::string(home) + "/.velmora";
  }
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

std::string get_directory(std::string_view kind) {
  std::string base = base_directory();
  std::string dir;
  if (kind == "state") dir = base + "state/";
  else if (kind == "detailed log") dir = base + "logs/detailed/";
  else if (kind == "log") dir = base + "logs/";
  else throw UserError("unknown directory kind " + vt::show_string(kind));
  // Does nothing for a directory that already exists; a failure to create one is thrown as a
  // std::filesystem error, not a UserError.
  std::filesystem::create_directories(dir);
  return dir;
}

std::string get_file_path(std::string_view kind, std::string_view file_name) {
  // Names come from game pages and requests: one must never reach outside its directory.
  if (file_name == "." || file_name == ".." || file_name.find('/') != std::string_view::npos ||
      file_name.find('\0') != std::string_view::npos) {
    throw UserError("refusing the file name " + vt::show_string(file_name) +
                    ": a file name may not contain \"/\" or a NUL byte, nor be \".\" or \"..\"");
  }
  return get_directory(kind) + std::string(file_name);
}

// ---- SQLite ---------------------------------------------------------------

Database::Database(const std::string& path) {
  // SQLITE_OPEN_FULLMUTEX makes SQLite serialize calls on this connection, so threads may share
  // it.
  int rc = ::sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. Its message is copied before the
    // close frees it, and the close has to happen here because the destructor does not run after a
    // throw.
    std::string message = db_ != nullptr ? ::sqlite3_errmsg(db_) : ::sqlite3_errstr(rc);
    ::sqlite3_close(db_);
    db_ = nullptr;
    throw UserError("sqlite open " + path + ": " + message);
  }
}

Database::~Database() { ::sqlite3_close(db_); }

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

// Runs the first statement in sql and collects its rows. Parameters fill positions from 1 upwards,
// with an absent one bound as NULL; more parameters than the statement has placeholders is a bind
// failure. Every column must be text or NULL, so a count needs a cast, as in "select cast(count(*)
// as text) from t".
std::vector<Row> db_query(Database& db, const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  sqlite3* handle = db.handle();
  // Held for the whole query so that the error message read after a failure is this query's.
  sqlite3_mutex* mutex = ::sqlite3_db_mutex(handle);
  if (mutex != nullptr) ::sqlite3_mutex_enter(mutex);
  // Declared before stmt, so it is destroyed after it: the statement is finalized while the mutex
  // is still held. The connection mutex is recursive, so SQLite's own locking inside the calls
  // below does not deadlock.
  struct Leave {
    sqlite3_mutex* m;
    ~Leave() {
      if (m != nullptr) ::sqlite3_mutex_leave(m);
    }
  } leave{mutex};

  auto fail = [&](const char* step) -> UserError {
    return UserError(std::string("sqlite ") + step + ": " + ::sqlite3_errmsg(handle));
  };
  sqlite3_stmt* raw = nullptr;
  if (::sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    throw fail("prepare");
  }
  std::unique_ptr<sqlite3_stmt, decltype(&::sqlite3_finalize)> stmt(raw, &::sqlite3_finalize);
  std::vector<Row> rows;
  if (!stmt) return rows;  // the text held no statement
  for (std::size_t i = 0; i < params.size(); ++i) {
    int position = static_cast<int>(i + 1);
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
      // The type is read before the value is fetched, because sqlite3_column_text may convert the
      // column.
      int type = ::sqlite3_column_type(stmt.get(), c);
      if (type == SQLITE_NULL) {
        row.emplace_back();
      } else if (type == SQLITE_TEXT) {
        auto* bytes = reinterpret_cast<const char*>(::sqlite3_column_text(stmt.get(), c));
        // The byte count, not a terminator, sets the length, so NUL bytes inside a text are kept.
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

// For statements run for their effect. Rows are still read and checked, so a non-text column
// raises here as well.
void db_query_(Database& db, const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  db_query(db, sql, params);
}

// ---- URI helpers ----------------------------------------------------------

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && digit_value(text[i + 1], 16) >= 0 &&
               digit_value(text[i + 2], 16) >= 0) {
      out += static_cast<char>(digit_value(text[i + 1], 16) * 16 + digit_value(text[i + 2], 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits before decoding, so an encoded "%26" or "%3D" stays part of its field. Only the first "="
// separates: "?a=b=c&d" gives ("a", "b=c") and ("d", ""). A bare "?" gives an empty list rather
// than nothing.
OptParams get_uri_params(const Uri& uri) {
  const std::string& query = uri.query();
  if (query.empty() || query[0] != '?') return std::nullopt;
  Params params;
  std::string_view rest = std::string_view(query).substr(1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) params.emplace_back(form_decode(piece), "");
    else params.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
  }
  return params;
}

Uri make_uri(std::string_view text) {
  auto uri = Uri::parse_reference(text);
  if (!uri) throw UserError("make_uri: not a URI reference: " + vt::show_string(text));
  return *uri;
}

// The first test guards the second, which calls through ref.state.
bool state_available(const RefType& ref) { return ref.state && ref.state->get().has_value(); }

}  // namespace velmora::orv
