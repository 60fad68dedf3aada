// The HTTP message model: requests, responses, headers and connection failures.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv/types.h"
#include "orv/uri.h"

namespace velmora::orv {

// A header; a name that equals a known header name ignoring case is held in that
// header's canonical spelling ("Content-Length"), any other as received.
struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// The canonical spelling of a known header name, or the name unchanged.
std::string canonical_header_name(std::string_view name);
// The value of the first header with this (canonical) name.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);
HeaderPairs to_pairs(const Headers& headers);

// The words of a line, split at runs of blanks, tabs, CR, LF, vertical tabs and
// form feeds (what separates the words of a request or status line).
std::vector<std::string> split_words(std::string_view line);
// The hexadecimal number at the start of the text (no blanks may lead), 0 when
// there is none. A value past cap is held at cap, so a long run of digits can
// neither wrap nor be mistaken for a small size.
std::size_t leading_hex_value(std::string_view text, std::size_t cap);

// Header lines as a request or response head holds them after its first line: a
// line that begins with a blank or tab continues the previous one (joined with one
// blank); CR, LF and tab inside count as blanks; split at the first colon; the value
// is trimmed; an unparsable line is dropped.
Headers parse_header_lines(const std::vector<std::string>& lines);
// The name, as written before the colon, of the first of those lines (joined as
// above) whose name holds a blank ("Host : x"): parse_header_lines drops such a
// line, but a request that holds one must be refused, since another server may
// read the name without its blank.
std::optional<std::string> blank_in_header_name(const std::vector<std::string>& lines);

struct Request {
  Uri uri;
  std::string method;  // "GET", "POST", ... or a custom method word as sent
  Headers headers;
  std::string body;  // one character per byte
};

struct Response {
  std::array<int, 3> code{2, 0, 0};
  std::string reason;
  Headers headers;
  std::string body;
  int status() const { return code[0] * 100 + code[1] * 10 + code[2]; }
};

// A failure of the message model.
struct ConnError {
  enum class Kind { Closed, Reset, Parse, Misc };
  Kind kind = Kind::Closed;
  std::string text;
  // A request that the browser is told is malformed (400 Bad Request) instead
  // of being left without an answer.
  bool badRequest = false;

  static ConnError closed() { return {Kind::Closed, {}}; }
  static ConnError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
  static ConnError misc(std::string text) { return {Kind::Misc, std::move(text)}; }
  static ConnError bad_request(std::string text) { return {Kind::Parse, std::move(text), true}; }

  // "ErrorClosed", "ErrorReset", "ErrorParse \"text\"", "ErrorMisc \"text\"".
  std::string show() const;
  // A failed result: "Left ErrorClosed", "Left (ErrorParse \"text\")".
  std::string show_left() const;
};

template <class T>
using HttpResult = std::variant<T, ConnError>;

}  // namespace velmora::orv
