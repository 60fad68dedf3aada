// Value text: the one textual syntax in which the proxy writes structured values
// (state files, log renderings, cache files, the turn log, script parameters) and
// the one reader that takes them back. The reader is a parser, never an evaluator.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv/types.h"

namespace velmora::orv::vt {

// ---- Writing -------------------------------------------------------------

std::string show_string(std::string_view s);              // "\"a\\nb\""
std::string show_bool(bool b);                            // "True" / "False"
std::string show_pairs(const Params& pairs);              // [("a","b"),("c","d")]
std::string show_opt_pairs(const OptParams& pairs);       // Nothing / Just [...]
std::string show_opt_string(const std::optional<std::string>& s);  // Nothing / Just "x"
std::string show_string_map(const std::map<std::string, std::string>& m);  // fromList [("k","v")]
std::string show_string_list(const std::vector<std::string>& items);       // ["a","b"]
std::string show_opt_string_list(const std::vector<std::optional<std::string>>& items);  // [Nothing,Just "a"]

// A value of any shape, for the writers and readers of other shapes.
struct Value;
struct Value {
  enum class Kind { String, Integer, Bool, List, Tuple, Map, Nothing, Just };
  Kind kind = Kind::Nothing;
  std::string str;               // String
  std::int64_t integer = 0;      // Integer
  bool boolean = false;          // Bool
  std::vector<Value> items;      // List, Tuple members, Map pairs (each a 2-Tuple), Just's one value

  static Value string(std::string s);
  static Value integer_value(std::int64_t n);
  static Value bool_value(bool b);
  static Value list(std::vector<Value> items);
  static Value tuple(std::vector<Value> members);
  static Value map(std::vector<Value> pairs);  // pairs already in ascending key order
  static Value nothing();
  static Value just(Value v);
};

std::string show(const Value& v);

// Values compare by kind first, then by content; strings by byte codes, so a
// prefix sorts before the longer string. Maps read from text are kept in this
// order of their keys.
int compare(const Value& a, const Value& b);
inline bool operator==(const Value& a, const Value& b) { return compare(a, b) == 0; }

// ---- Reading -------------------------------------------------------------

// What may follow the value: nothing at all (the default), or exactly one line
// feed (state files, which the atomic writer ends with one).
enum class Trailing { Strict, OneLineFeed };

// Parses one value of any shape; nothing when the text is not exactly one value.
// Nesting deeper than kMaxDepth is refused. Every bracket, parenthesis, "Just"
// and "fromList" counts as one level.
//
// Strings are byte strings: an escape may name any code up to 1114111, and one
// above 255 gives the UTF-8 bytes of the code; a higher code fails the read.
// A map's pairs come out in ascending key order; a key written twice keeps the
// value of its later occurrence.
constexpr int kMaxDepth = 200;
std::optional<Value> parse(std::string_view text, Trailing trailing = Trailing::Strict);

// A parsed value taken at a shape; nothing when it has another shape. A string
// shape also takes the empty list, which is the same value as the empty string.
std::optional<std::string> as_string(const Value& v);
std::optional<std::int64_t> as_int(const Value& v);
std::optional<std::vector<std::string>> as_string_list(const Value& v);
std::optional<Params> as_pairs(const Value& v);
std::optional<OptParams> as_opt_pairs(const Value& v);
std::optional<std::map<std::string, std::string>> as_string_map(const Value& v);

// Typed readers over parse(); nothing when the text is not a value of the shape.
std::optional<std::string> read_string(std::string_view text, Trailing trailing = Trailing::Strict);
std::optional<std::int64_t> read_int(std::string_view text, Trailing trailing = Trailing::Strict);
// The decimal text of the whole number that the text holds as an integer is
// written (white space, wrapping parentheses, a leading minus sign), of any
// size, with leading zeros dropped and no sign before zero; nothing for any
// other text.
std::optional<std::string> read_integer_text(std::string_view text);
std::optional<std::vector<std::string>> read_string_list(std::string_view text,
                                                         Trailing trailing = Trailing::Strict);
std::optional<Params> read_pairs(std::string_view text, Trailing trailing = Trailing::Strict);
std::optional<OptParams> read_opt_pairs(std::string_view text, Trailing trailing = Trailing::Strict);
std::optional<std::map<std::string, std::string>> read_string_map(std::string_view text,
                                                                  Trailing trailing = Trailing::Strict);

}  // namespace velmora::orv::vt
