#include "orv/value_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "orv/chars.h"

namespace velmora::orv::vt {

namespace {

// Names of the control codes the writer spells out; codes 7 to 14 have letter
// escapes or their own rule and are empty here.
constexpr std::array<const char*, 32> kControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "",    "",    "",   "",
    "",    "",    "",    "",    "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Printable ASCII other than the quote and the backslash stands for itself.
constexpr std::array<bool, 256> kPlainChars = [] {
  std::array<bool, 256> plain{};
  for (int c = 32; c < 127; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();
// Takes an unsigned char because a plain char may be signed, and a byte above 127 would then index
// before the table; callers cast first.
bool is_plain_char(unsigned char c) { return kPlainChars[c]; }

// What the reader takes unescaped inside a string: every byte but the quote, the
// backslash and the control codes (bytes above 127 as well).
constexpr std::array<bool, 256> kUnescapedChars = [] {
  std::array<bool, 256> taken{};
  for (int c = 32; c < 256; ++c) taken[c] = c != '"' && c != '\\' && c != 127;
  return taken;
}();
// Wider than is_plain_char: raw bytes 128 to 255 are taken as they are here, while the writer
// spells them as decimal escapes. Text holding raw UTF-8 therefore reads, and comes out escaped
// when written again.
bool stands_for_itself(unsigned char c) { return kUnescapedChars[c]; }

void append_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Runs of plain characters, most of any page, are copied whole.
    std::size_t run = i;
    while (run < s.size() && is_plain_char(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool has_next = i + 1 < s.size();
    if (c == '"') {
      out += "\\\"";
    } else if (c > 127) {
      // Codes here run from 128 to 255, so there are always three digits: 200 gives '2', '0', '0'.
      const char code[] = {'\\', static_cast<char>('0' + c / 100), static_cast<char>('0' + c / 10 % 10),
                           static_cast<char>('0' + c % 10)};
      out.append(code, sizeof code);
      // The reader's numeric() takes as many digits as it finds, so byte 200 followed by the
      // character 5 would read back as code 2005. The empty escape ends the number: \200\&5.
      if (has_next && is_digit(s[i + 1])) out += "\\&";
    } else if (c == 127) {
      out += "\\DEL";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 7 && c <= 13) {
      out += '\\';
      // Indexed from code 7: a line feed, code 10, picks index 3, the 'n'.
      out += "abtnvfr"[c - 7];
    } else if (c == 14) {
      out += "\\SO";
      // Without the separator, code 14 followed by the letter H would read back as \SOH, which is
      // code 1.
      if (has_next && s[i + 1] == 'H') out += "\\&";
    } else {
      out += '\\';
      // Only codes 0 to 6 and 15 to 31 get this far, so the empty entries of the table are never
      // used. A new branch above must keep it that way, or a bare backslash is written.
      out += kControlNames[c];
    }
  }
  out += '"';
}

bool is_negative_integer(const Value& v) {
  return v.kind == Value::Kind::Integer && v.integer < 0;
}

// Declared early because append_items and append_value call each other.
void append_value(std::string& out, const Value& v);

void append_items(std::string& out, const std::vector<Value>& items, char open, char close) {
  out += open;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append_value(out, items[i]);
  }
  out += close;
}

void append_value(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::String:
      append_string(out, v.str);
      break;
    case Value::Kind::Integer:
      out += std::to_string(v.integer);
      break;
    case Value::Kind::Bool:
      out += v.boolean ? "True" : "False";
      break;
    case Value::Kind::List:
      append_items(out, v.items, '[', ']');
      break;
    case Value::Kind::Tuple:
      append_items(out, v.items, '(', ')');
      break;
    case Value::Kind::Map:
      out += "fromList ";
      // Each pair is a two-member Tuple, so the items come out as (key,value) without special
      // treatment, in the order in which they are stored.
      append_items(out, v.items, '[', ']');
      break;
    case Value::Kind::Nothing:
      out += "Nothing";
      break;
    case Value::Kind::Just: {
      out += "Just ";
      static const Value kNothing = Value::nothing();
      // A Just built without an item is written as "Just Nothing" instead of reading the front of
      // an empty vector.
      const Value& inner = v.items.empty() ? kNothing : v.items.front();
      const bool wrap =
          is_negative_integer(inner) || (inner.kind == Value::Kind::Just);
      // The reader refuses a bare minus sign or a second Just directly after "Just", so these two
      // forms are wrapped: Just (-3), Just (Just 1). Brackets, quotes and tuple parentheses
      // already delimit the other shapes that could be confused.
      if (wrap) out += '(';
      append_value(out, inner);
      if (wrap) out += ')';
      break;
    }
  }
}

}  // namespace

// ---- Value constructors ----------------------------------------------------

Value Value::string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.str = std::move(s);
  return v;
}

Value Value::integer_value(std::int64_t n) {
  Value v;
  v.kind = Kind::Integer;
  v.integer = n;
  return v;
}

Value Value::bool_value(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value Value::list(std::vector<Value> items) {
  Value v;
  v.kind = Kind::List;
  v.items = std::move(items);
  return v;
}

Value Value::tuple(std::vector<Value> members) {
  Value v;
  v.kind = Kind::Tuple;
  v.items = std::move(members);
  return v;
}

// Stores the pairs as given, neither sorted nor checked. The order matters beyond the output:
// compare() goes item by item, so two maps holding the same pairs in different order are unequal.
// make_map() sets up that order for parsed text.
Value Value::map(std::vector<Value> pairs) {
  Value v;
  v.kind = Kind::Map;
  v.items = std::move(pairs);
  return v;
}

// A default Value has kind Nothing and no items, so no field needs setting.
Value Value::nothing() { return Value{}; }

Value Value::just(Value inner) {
  Value v;
  v.kind = Kind::Just;
  // The wrapped value sits in items[0], which lets compare() treat Just like the other containers.
  v.items.push_back(std::move(inner));
  return v;
}

// ---- Writing ---------------------------------------------------------------

std::string show_string(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_string(out, s);
  return out;
}

std::string show_bool(bool b) { return b ? "True" : "False"; }

std::string show_pairs(const Params& pairs) {
  // A detailed-log record holds a whole page: room for the texts and a few
  // escapes is taken at once instead of growing the record several times.
  std::size_t room = 2;
  // The 8 covers the punctuation of one pair: two parentheses, four quotes, the comma inside and
  // the one between pairs. An eighth of the value's size is added for escapes, so 800 bytes leave
  // room for 100 one-letter escapes such as \n. It is only an estimate; a text with more escapes
  // still grows the string as needed.
  for (const auto& [name, value] : pairs) room += name.size() + value.size() + (value.size() >> 3) + 8;
  std::string out;
  out.reserve(room);
  out += '[';
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += ',';
    out += '(';
    append_string(out, pairs[i].first);
    out += ',';
    append_string(out, pairs[i].second);
    out += ')';
  }
  out += ']';
  return out;
}

std::string show_opt_pairs(const OptParams& pairs) {
  // A list carries its own brackets, so no parentheses are needed after "Just ".
  return pairs ? "Just " + show_pairs(*pairs) : "Nothing";
}

std::string show_opt_string(const std::optional<std::string>& s) {
  return s ? "Just " + show_string(*s) : "Nothing";
}

std::string show_string_map(const std::map<std::string, std::string>& m) {
  std::string out = "fromList [";
  bool first = true;
  // std::map iterates in ascending byte order of its keys, the order compare() gives strings, so
  // the pairs are written as a parsed Map would hold them.
  for (const auto& [key, value] : m) {
    if (!first) out += ',';
    first = false;
    out += '(';
    append_string(out, key);
    out += ',';
    append_string(out, value);
    out += ')';
  }
  out += ']';
  return out;
}

std::string show_string_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append_string(out, items[i]);
  }
  out += ']';
  return out;
}

std::string show_opt_string_list(const std::vector<std::optional<std::string>>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += show_opt_string(items[i]);
  }
  out += ']';
  return out;
}

std::string show(const Value& v) {
  std::string out;
  append_value(out, v);
  return out;
}

// ---- Comparing -------------------------------------------------------------

int compare(const Value& a, const Value& b) {
  // Kinds rank by their position in the Kind enum, so a String key sorts before an Integer key
  // whatever they hold. Reordering the enumerators would change the order of maps with mixed keys.
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  switch (a.kind) {
    case Value::Kind::String: {
      const int c = a.str.compare(b.str);  // char_traits<char> compares as unsigned
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Value::Kind::Integer:
      return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
    case Value::Kind::Bool:
      return a.boolean == b.boolean ? 0 : (a.boolean ? 1 : -1);
    default:
      break;
  }
  // List, Tuple, Map, Nothing and Just are compared through their items. The first difference
  // decides, otherwise the shorter one sorts first: [1,9] before [2], and [1,2] before [1,2,0].
  // Two Nothings have no items and come out equal.
  const std::size_t n = std::min(a.items.size(), b.items.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = compare(a.items[i], b.items[i]); c != 0) return c;
  }
  if (a.items.size() == b.items.size()) return 0;
  return a.items.size() < b.items.size() ? -1 : 1;
}

// ---- Reading ---------------------------------------------------------------

namespace {

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' ||
         c == '\'';
}

// Every escape name the reader knows. Where one name is a prefix of another
// ("SO" of "SOH") the longer one wins, so the table is searched for the longest.
struct EscapeName {
  std::string_view name;
  unsigned char code;
};
// More names are read than are ever written: codes 7 to 13 are written as letter escapes and the
// space as itself. Reading and rewriting a text may thus change its spelling but not its bytes.
constexpr EscapeName kEscapeNames[] = {
    {"NUL", 0},  {"SOH", 1},  {"STX", 2},  {"ETX", 3},  {"EOT", 4},  {"ENQ", 5},
    {"ACK", 6},  {"BEL", 7},  {"BS", 8},   {"HT", 9},   {"LF", 10},  {"VT", 11},
    {"FF", 12},  {"CR", 13},  {"SO", 14},  {"SI", 15},  {"DLE", 16}, {"DC1", 17},
    {"DC2", 18}, {"DC3", 19}, {"DC4", 20}, {"NAK", 21}, {"SYN", 22}, {"ETB", 23},
    {"CAN", 24}, {"EM", 25},  {"SUB", 26}, {"ESC", 27}, {"FS", 28},  {"GS", 29},
    {"RS", 30},  {"US", 31},  {"SP", 32},  {"DEL", 127}};

// The largest code any escape may name; counting stops past it so that a long
// run of digits cannot overflow into a small code.
constexpr std::uint32_t kMaxCode = 1114111;

// Recursive descent over the text. Every function either consumes what it
// recognised and gives true, or gives false, after which the parse is abandoned.
class Reader {
 public:
  // Keeps only a view, so the text must outlive the Reader. The values it builds own copies of
  // their strings and do not depend on the text afterwards.
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<Value> whole(Trailing trailing) {
    Value v;
    // value() skips white space in front, but none is skipped behind: " 3" reads and "3 " does
    // not. With OneLineFeed a single "\n" may remain, and two may not.
    if (!value(v, Context::Free)) return std::nullopt;
    const std::string_view rest = text_.substr(pos_);
    if (rest.empty() || (trailing == Trailing::OneLineFeed && rest == "\n")) return v;
    return std::nullopt;
  }

 private:
  // After "Just " or "fromList " only an atom may follow without parentheses:
  // no negative number and no further "Just".
  enum class Context { Free, Argument };

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_space() {
    while (!at_end() && is_ascii_space(peek())) ++pos_;
  }

  bool expect(char c) {
    // The white space stays consumed even when the character does not match. Callers rely on this
    // to try ',' and then the closing bracket from the same place.
    skip_space();
    if (at_end() || peek() != c) return false;
    ++pos_;
    return true;
  }

  // One level of nesting for the life of the scope; the C++ stack grows with
  // depth_, so every construct that recurses holds one and checks kMaxDepth.
  struct Level {
    explicit Level(int& depth) : depth_(depth) { ++depth_; }
    ~Level() { --depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    int& depth_;
  };

  // Picks the form by the first character that is not white space. On false, out may be half
  // filled and must not be used.
  bool value(Value& out, Context context) {
    skip_space();
    if (at_end()) return false;
    const char c = peek();
    if (c == '(') return parenthesised(out);
    if (c == '[') return list(out);
    if (c == '"') {
      ++pos_;
      out = Value::string({});
      // The body is appended straight into the new value's own string, which avoids a copy of long
      // texts.
      return string_body(out.str);
    }
    if (c == '-') {
      // "Just -3" is refused while "Just (-3)" reads, because parenthesised() starts again with
      // Context::Free.
      if (context == Context::Argument) return false;
      ++pos_;
      skip_space();
      return integer(out, true);
    }
    if (is_digit(c)) return integer(out, false);
    return word(out, context);
  }

  // One value in parentheses is just that value, and a comma makes it a tuple: (1) gives the
  // integer 1, (1,2) a Tuple. "()" fails, since a first value is required, so no parsed Tuple has
  // fewer than two members.
  bool parenthesised(Value& out) {
    Level level(depth_);
    // Level has already counted this parenthesis, so 200 nested levels pass and the 201st fails.
    // Its destructor takes the count back on every return.
    if (depth_ > kMaxDepth) return false;
    ++pos_;
    Value first;
    if (!value(first, Context::Free)) return false;
    skip_space();
    if (!at_end() && peek() == ')') {
      ++pos_;
      out = std::move(first);
      return true;
    }
    std::vector<Value> members;
    members.push_back(std::move(first));
    while (expect(',')) {
      Value next;
      if (!value(next, Context::Free)) return false;
      members.push_back(std::move(next));
    }
    if (!expect(')')) return false;
    out = Value::tuple(std::move(members));
    return true;
  }

  bool list(Value& out) {
    Level level(depth_);
    if (depth_ > kMaxDepth) return false;
    ++pos_;
    std::vector<Value> items;
    skip_space();
    // The empty list is settled before the loop, which needs a value first and after each comma;
    // "[1,]" therefore fails.
    if (!at_end() && peek() == ']') {
      ++pos_;
      out = Value::list({});
      return true;
    }
    do {
      Value next;
      if (!value(next, Context::Free)) return false;
      items.push_back(std::move(next));
    } while (expect(','));
    if (!expect(']')) return false;
    out = Value::list(std::move(items));
    return true;
  }

  bool integer(Value& out, bool negative) {
    // The magnitude may reach 2^63 only when negative.
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    const std::size_t start = pos_;
    std::uint64_t n = 0;
    while (!at_end() && is_digit(peek())) {
      const auto d = static_cast<std::uint64_t>(peek() - '0');
      // Tests n * 10 + d > limit without computing the product, which could wrap. With the
      // positive limit 9223372036854775807 and n at 922337203685477580, a further 7 passes, while
      // for 8 the right side drops to 922337203685477579 and the read fails.
      if (n > (limit - d) / 10) return false;
      n = n * 10 + d;
      ++pos_;
    }
    if (pos_ == start) return false;
    // "3.5", "1e3" or "12abc" are not integers, and nothing else may follow a
    // number without white space or a separator between.
    if (!at_end() && (is_ident_char(peek()) || peek() == '.')) return false;
    // Negated while still unsigned, because 2^63 has no positive int64_t. For that magnitude 0 - n
    // is 2^63 again, and the cast gives the smallest int64_t.
    out = Value::integer_value(negative ? static_cast<std::int64_t>(0 - n)
                                        : static_cast<std::int64_t>(n));
    return true;
  }

  bool word(Value& out, Context context) {
    const std::size_t start = pos_;
    while (!at_end() && is_ident_char(peek())) ++pos_;
    // The whole run of name characters is compared, so "Trueish" is no Bool. A character that
    // starts no value leaves w empty and falls through to the final false.
    const std::string_view w = text_.substr(start, pos_ - start);
    if (w == "True" || w == "False") {
      out = Value::bool_value(w == "True");
      return true;
    }
    if (w == "Nothing") {
      out = Value::nothing();
      return true;
    }
    if (w == "Just") {
      if (context == Context::Argument) return false;
      Level level(depth_);
      if (depth_ > kMaxDepth) return false;
      Value inner;
      if (!value(inner, Context::Argument)) return false;
      out = Value::just(std::move(inner));
      return true;
    }
    // Accepted in either context, matching the writer, which puts a map after "Just " without
    // parentheses.
    if (w == "fromList") {
      Level level(depth_);
      if (depth_ > kMaxDepth) return false;
      Value pairs;
      if (!value(pairs, Context::Argument)) return false;
      return make_map(std::move(pairs), out);
    }
    return false;
  }

  // Turns a parsed list into a Map with ascending, unique keys. Each item is checked to be a pair
  // first, because the sort and the merge read items[0] unconditionally.
  static bool make_map(Value pairs, Value& out) {
    if (pairs.kind != Value::Kind::List) return false;
    for (const Value& p : pairs.items) {
      if (p.kind != Value::Kind::Tuple || p.items.size() != 2) return false;
    }
    // Has to be stable, or the later of two equal keys could not be told from the earlier. Keys b,
    // a, b with values 1, 2, 3 sort to a=2, b=1, b=3, and the merge below leaves a=2, b=3.
    std::stable_sort(pairs.items.begin(), pairs.items.end(), [](const Value& a, const Value& b) {
      return compare(a.items[0], b.items[0]) < 0;
    });
    // Equal keys are now adjacent in their written order; keep the last of each run.
    std::vector<Value> kept;
    for (Value& p : pairs.items) {
      if (!kept.empty() && compare(kept.back().items[0], p.items[0]) == 0) {
        kept.back() = std::move(p);
      } else {
        kept.push_back(std::move(p));
      }
    }
    out = Value::map(std::move(kept));
    return true;
  }

  // After the opening quote, through the closing one.
  bool string_body(std::string& out) {
    while (true) {
      // Runs of characters that stand for themselves are copied whole.
      std::size_t run = pos_;
      while (run < text_.size() && stands_for_itself(static_cast<unsigned char>(text_[run]))) ++run;
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      // The text ended before a closing quote.
      if (at_end()) return false;
      const unsigned char c = static_cast<unsigned char>(peek());
      ++pos_;
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 32 || c == 127) {
        return false;  // control codes appear only escaped
      } else {
        out += static_cast<char>(c);
      }
    }
  }

  // After the backslash of an escape.
  bool escape(std::string& out) {
    if (at_end()) return false;
    const char c = peek();
    switch (c) {
      case '"': case '\\': case '\'':
        ++pos_;
        out += c;
        return true;
      case 'a': ++pos_; out += '\a'; return true;
      case 'b': ++pos_; out += '\b'; return true;
      case 'f': ++pos_; out += '\f'; return true;
      case 'n': ++pos_; out += '\n'; return true;
      case 'r': ++pos_; out += '\r'; return true;
      case 't': ++pos_; out += '\t'; return true;
      case 'v': ++pos_; out += '\v'; return true;
      // The empty escape adds no byte. It only ends a preceding escape, as append_string needs
      // after \SO and after decimal codes.
      case '&': ++pos_; return true;
      case 'o': ++pos_; return numeric(out, 8);
      case 'x': ++pos_; return numeric(out, 16);
      case '^': {
        ++pos_;
        // '@' to '_' are codes 64 to 95, so subtracting '@' gives 0 to 31: \^A is code 1.
        if (at_end() || peek() < '@' || peek() > '_') return false;
        out += static_cast<char>(peek() - '@');
        ++pos_;
        return true;
      }
      default:
        break;
    }
    if (is_digit(c)) return numeric(out, 10);
    // A gap: backslash, white space, backslash. It adds nothing to the string, so a literal can be
    // broken across lines even though a raw line feed is refused inside one.
    if (is_ascii_space(c)) {
      while (!at_end() && is_ascii_space(peek())) ++pos_;
      if (at_end() || peek() != '\\') return false;
      ++pos_;
      return true;
    }
    const EscapeName* best = nullptr;
    for (const EscapeName& e : kEscapeNames) {
      // For \SOH both "SO" and "SOH" match and the longer is kept. The writer's \SO\&H matches
      // only "SO" and leaves the H as a character.
      if (text_.substr(pos_).starts_with(e.name) &&
          (best == nullptr || e.name.size() > best->name.size())) {
        best = &e;
      }
    }
    if (best == nullptr) return false;
    pos_ += best->name.size();
    out += static_cast<char>(best->code);
    return true;
  }

  bool numeric(std::string& out, int base) {
    std::uint32_t code = 0;
    bool any = false;
    while (!at_end()) {
      const int d = digit_value(peek(), base);
      if (d < 0) break;
      any = true;
      // Once past the limit, code stops changing while the remaining digits are still consumed.
      // The largest result, 1114111 * 16 + 15, fits easily in 32 bits.
      if (code <= kMaxCode) code = code * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
      ++pos_;
    }
    // A base letter with no digits behind it, as in \x", is refused here as well as a code that is
    // too high.
    if (!any || code > kMaxCode) return false;
    append_code(out, code);
    return true;
  }

  // A code up to 255 is that byte. A character past the byte range is held as
  // its UTF-8 bytes, as JSON strings reach scripts: the writer spells out each
  // of them, so such text reads back the same from then on.
  static void append_code(std::string& out, std::uint32_t code) {
    // Code 233 is the single byte 0xE9, not its UTF-8 form. Code 256 becomes 0xC4 0x80, and 8364
    // becomes 0xE2 0x82 0xAC, which the writer then spells \226\130\172.
    if (code < 0x100) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string_view text_;
  // Never passes text_.size(), as each advance follows a check that the characters exist;
  // substr(pos_) would throw otherwise.
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// Converts each item with the given function. One item of the wrong shape fails the whole list, so
// a caller never gets a partial result; an empty list gives an empty vector.
template <typename T, typename F>
std::optional<std::vector<T>> as_list_of(const Value& v, F&& item) {
  if (v.kind != Value::Kind::List) return std::nullopt;
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const Value& i : v.items) {
    auto x = item(i);
    if (!x) return std::nullopt;
    out.push_back(std::move(*x));
  }
  return out;
}

std::optional<Pair> as_pair(const Value& v) {
  if (v.kind != Value::Kind::Tuple || v.items.size() != 2) return std::nullopt;
  auto a = as_string(v.items[0]);
  auto b = as_string(v.items[1]);
  if (!a || !b) return std::nullopt;
  return Pair{std::move(*a), std::move(*b)};
}

// The return type is that of shape, itself an optional, so a failed parse and a value of the wrong
// shape both come back as nullopt and cannot be told apart.
template <typename F>
auto read_as(std::string_view text, Trailing trailing, F&& shape) -> decltype(shape(Value{})) {
  const auto v = parse(text, trailing);
  if (!v) return std::nullopt;
  return shape(*v);
}

}  // namespace

std::optional<Value> parse(std::string_view text, Trailing trailing) {
  return Reader(text).whole(trailing);
}

std::optional<std::string> as_string(const Value& v) {
  if (v.kind == Value::Kind::String) return v.str;
  if (v.kind == Value::Kind::List && v.items.empty()) return std::string{};
  return std::nullopt;
}

std::optional<std::int64_t> as_int(const Value& v) {
  if (v.kind != Value::Kind::Integer) return std::nullopt;
  return v.integer;
}

std::optional<std::vector<std::string>> as_string_list(const Value& v) {
  return as_list_of<std::string>(v, as_string);
}

std::optional<Params> as_pairs(const Value& v) { return as_list_of<Pair>(v, as_pair); }

// Layered like as_opt_string: a valid "Nothing" gives a filled outer optional around an empty
// OptParams.
std::optional<OptParams> as_opt_pairs(const Value& v) {
  if (v.kind == Value::Kind::Nothing) return OptParams{};
  if (v.kind != Value::Kind::Just || v.items.size() != 1) return std::nullopt;
  auto p = as_pairs(v.items[0]);
  if (!p) return std::nullopt;
  return OptParams{std::move(*p)};
}

std::optional<std::map<std::string, std::string>> as_string_map(const Value& v) {
  if (v.kind != Value::Kind::Map) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const Value& p : v.items) {
    auto pair = as_pair(p);
    if (!pair) return std::nullopt;
    // Two keys that differ as Values can become one string here, since as_string also takes an
    // empty list; the later pair in the Map's order then wins.
    out.insert_or_assign(std::move(pair->first), std::move(pair->second));
  }
  return out;
}

std::optional<std::string> read_string(std::string_view text, Trailing trailing) {
  return read_as(text, trailing, as_string);
}
std::optional<std::int64_t> read_int(std::string_view text, Trailing trailing) {
  return read_as(text, trailing, as_int);
}
std::optional<std::vector<std::string>> read_string_list(std::string_view text,
                                                         Trailing trailing) {
  return read_as(text, trailing, as_string_list);
}
std::optional<Params> read_pairs(std::string_view text, Trailing trailing) {
  return read_as(text, trailing, as_pairs);
}
std::optional<OptParams> read_opt_pairs(std::string_view text, Trailing trailing) {
  return read_as(text, trailing, as_opt_pairs);
}
std::optional<std::map<std::string, std::string>> read_string_map(std::string_view text,
                                                                  Trailing trailing) {
  return read_as(text, trailing, as_string_map);
}

namespace {

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// What may not follow an integer's digits: a letter, digit, '_' or '\'' would
// make them part of a name, a '.' part of a fraction.
bool is_integer_follower(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_decimal_digit(c) || c == '_' || c == '\'' || c == '.';
}

}  // namespace

// Scans the text itself instead of calling parse(), because integer() refuses numbers beyond 64
// bits. "( (-007) )" gives "-7".
std::optional<std::string> read_integer_text(std::string_view text) {
  std::size_t pos = 0;
  auto skip_space = [&] {
    while (pos < text.size() && is_ascii_space(text[pos])) ++pos;
  };
  skip_space();
  int open = 0;
  while (pos < text.size() && text[pos] == '(') {
    if (++open > kMaxDepth) return std::nullopt;
    ++pos;
    skip_space();
  }
  // The sign belongs inside the innermost parentheses: "(-3)" is accepted, while "-(3)" fails
  // because digits must follow the sign.
  bool negative = pos < text.size() && text[pos] == '-';
  if (negative) {
    ++pos;
    skip_space();
  }
  std::size_t start = pos;
  while (pos < text.size() && is_decimal_digit(text[pos])) ++pos;
  if (pos == start) return std::nullopt;
  std::string_view digits = text.substr(start, pos - start);
  if (pos < text.size() && is_integer_follower(text[pos])) return std::nullopt;
  // Requires one closing parenthesis for each opened one, with white space allowed before each.
  for (; open > 0; --open) {
    skip_space();
    if (pos >= text.size() || text[pos] != ')') return std::nullopt;
    ++pos;
  }
  // Nothing may follow, not even white space or a line feed; there is no Trailing option here.
  if (pos != text.size()) return std::nullopt;

  std::size_t first = digits.find_first_not_of('0');
  // Digits that are all zeros return before the sign is added, so "-000" gives "0".
  if (first == std::string_view::npos) return std::string("0");
  return (negative ? "-" : "") + std::string(digits.substr(first));
}

}  // namespace velmora::orv::vt
