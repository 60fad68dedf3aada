#include "orv/value_text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velmora::orv::vt {

namespace {

// Names of the control codes the writer spells out; codes 7 to 14 have letter
// escapes or their own rule and are empty here.
constexpr std::array<const char*, 32> kControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "",    "",    "",   "",
    "",    "",    "",    "",    "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool has_next = i + 1 < s.size();
    if (c == '"') {
      out += "\\\"";
    } else if (c > 127) {
      out += '\\';
      out += std::to_string(c);
      if (has_next && is_digit(s[i + 1])) out += "\\&";
    } else if (c == 127) {
      out += "\\DEL";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 32) {
      out += static_cast<char>(c);
    } else if (c >= 7 && c <= 13) {
      out += '\\';
      out += "abtnvfr"[c - 7];
    } else if (c == 14) {
      out += "\\SO";
      if (has_next && s[i + 1] == 'H') out += "\\&";
    } else {
      out += '\\';
      out += kControlNames[c];
    }
  }
  out += '"';
}

bool is_negative_integer(const Value& v) {
  return v.kind == Value::Kind::Integer && v.integer < 0;
}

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
      append_items(out, v.items, '[', ']');
      break;
    case Value::Kind::Nothing:
      out += "Nothing";
      break;
    case Value::Kind::Just: {
      out += "Just ";
      static const Value kNothing = Value::nothing();
      const Value& inner = v.items.empty() ? kNothing : v.items.front();
      const bool wrap =
          is_negative_integer(inner) || (inner.kind == Value::Kind::Just);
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

Value Value::map(std::vector<Value> pairs) {
  Value v;
  v.kind = Kind::Map;
  v.items = std::move(pairs);
  return v;
}

Value Value::nothing() { return Value{}; }

Value Value::just(Value inner) {
  Value v;
  v.kind = Kind::Just;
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

std::string show_int(std::int64_t n) { return std::to_string(n); }

std::string show_bool(bool b) { return b ? "True" : "False"; }

std::string show_pairs(const Params& pairs) {
  std::string out = "[";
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
  return pairs ? "Just " + show_pairs(*pairs) : "Nothing";
}

std::string show_opt_string(const std::optional<std::string>& s) {
  return s ? "Just " + show_string(*s) : "Nothing";
}

std::string show_string_map(const std::map<std::string, std::string>& m) {
  std::string out = "fromList [";
  bool first = true;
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

}  // namespace velmora::orv::vt
