// Typed reading of value text: a shape is a host type, and reading at it either
// gives nothing (read_maybe) or fails with a message naming the shape (read_e).
// Both read strictly: white space may lead, nothing at all may follow.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/value_text.h"

namespace velmora::scripthost {

template <class T>
struct ValueShape;  // name() and from(value) for each shape that scripts' data takes

template <>
struct ValueShape<std::string> {
  static std::string name() { return "String"; }
  static std::optional<std::string> from(const orv::vt::Value& v) { return orv::vt::as_string(v); }
};

template <>
struct ValueShape<std::int64_t> {
  static std::string name() { return "Int"; }
  static std::optional<std::int64_t> from(const orv::vt::Value& v) { return orv::vt::as_int(v); }
};

template <class A, class B>
struct ValueShape<std::pair<A, B>> {
  static std::string name() { return "(" + ValueShape<A>::name() + "," + ValueShape<B>::name() + ")"; }
  static std::optional<std::pair<A, B>> from(const orv::vt::Value& v) {
    if (v.kind != orv::vt::Value::Kind::Tuple || v.items.size() != 2) return std::nullopt;
    std::optional<A> a = ValueShape<A>::from(v.items[0]);
    if (!a) return std::nullopt;
    std::optional<B> b = ValueShape<B>::from(v.items[1]);
    if (!b) return std::nullopt;
    return std::pair<A, B>(std::move(*a), std::move(*b));
  }
};

template <class T>
struct ValueShape<std::vector<T>> {
  static std::string name() { return "[" + ValueShape<T>::name() + "]"; }
  static std::optional<std::vector<T>> from(const orv::vt::Value& v) {
    if (v.kind != orv::vt::Value::Kind::List) return std::nullopt;
    std::vector<T> out;
    out.reserve(v.items.size());
    for (const orv::vt::Value& item : v.items) {
      std::optional<T> one = ValueShape<T>::from(item);
      if (!one) return std::nullopt;
      out.push_back(std::move(*one));
    }
    return out;
  }
};

// The value when the text holds exactly one value of the shape; never fails.
template <class T>
std::optional<T> read_maybe(std::string_view text) {
  std::optional<orv::vt::Value> value = orv::vt::parse(text);
  if (!value) return std::nullopt;
  return ValueShape<T>::from(*value);
}

// The failure of read_e: "read_e error: for type <shape>: <what>".
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// As read_maybe, failing with a ReadError; what names the text in the message
// (a file name, or the text itself written as a value-text string).
template <class T>
T read_e(std::string_view text, std::string_view what) {
  std::optional<T> value = read_maybe<T>(text);
  if (!value) throw ReadError("read_e error: for type " + ValueShape<T>::name() + ": " + std::string(what));
  return std::move(*value);
}

template <class T>
T read_e(std::string_view text) {
  return read_e<T>(text, orv::vt::show_string(text));
}

}  // namespace velmora::scripthost
