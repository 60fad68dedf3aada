#include "orv/http.h"

#include <algorithm>
#include <cctype>

#include "orv/chars.h"
#include "orv/value_text.h"

namespace velmora::orv {

namespace {

// Header names the message model knows; any of them is held in this spelling
// whatever case it arrived in.
constexpr std::string_view kKnownHeaders[] = {
    "Cache-Control", "Connection", "Date", "Pragma", "Transfer-Encoding", "Upgrade", "Via",
    "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Authorization", "Cookie",
    "Expect", "From", "Host", "If-Modified-Since", "If-Match", "If-None-Match", "If-Range",
    "If-Unmodified-Since", "Max-Forwards", "Proxy-Authorization", "Range", "Referer",
    "User-Agent", "Age", "Location", "Proxy-Authenticate", "Public", "Retry-After", "Server",
    "Set-Cookie", "TE", "Trailer", "Vary", "Warning", "WWW-Authenticate", "Allow",
    "Content-Base", "Content-Encoding", "Content-Language", "Content-Length",
    "Content-Location", "Content-MD5", "Content-Range", "Content-Type", "ETag", "Expires",
    "Last-Modified", "Content-Transfer-Encoding",
};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

const std::string_view* find_known(std::string_view name) {
  for (const auto& known : kKnownHeaders)
    if (iequals(known, name)) return &known;
  return nullptr;
}

// A name is a non-empty run without blanks; anything else makes the line unusable.
std::optional<Header> parse_one(const std::string& line) {
  std::size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string_view name(line.data(), colon);
  if (std::any_of(name.begin(), name.end(), is_ascii_space)) return std::nullopt;
  std::string_view value = trim_ascii_space(std::string_view(line).substr(colon + 1));
  return Header{canonical_header_name(name), std::string(value)};
}

}  // namespace

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_ascii_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_ascii_space(line[i])) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::size_t leading_hex_value(std::string_view text, std::size_t cap) {
  std::size_t n = 0;
  for (char c : text) {
    std::size_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::size_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<std::size_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<std::size_t>(c - 'A' + 10);
    else break;
    n = cap < d || n > (cap - d) / 16 ? cap : n * 16 + d;
  }
  return n;
}

std::string canonical_header_name(std::string_view name) {
  if (const auto* known = find_known(name)) return std::string(*known);
  return std::string(name);
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  bool known = find_known(name) != nullptr;
  for (const auto& h : headers)
    if (h.name == name || (known && iequals(h.name, name))) return h.value;
  return std::nullopt;
}

HeaderPairs to_pairs(const Headers& headers) {
  HeaderPairs out;
  out.reserve(headers.size());
  for (const auto& h : headers) out.emplace_back(h.name, h.value);
  return out;
}

namespace {

// Continuation lines joined to the line they continue, so a folded value is
// parsed as one line; CR, LF and tab count as blanks.
std::vector<std::string> joined_header_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> joined;
  for (const auto& raw : lines) {
    std::string line = raw;
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
    if (!line.empty() && line.front() == ' ') {
      if (joined.empty()) continue;  // continues nothing
      std::string_view rest = trim_ascii_space(line);
      if (!rest.empty()) {
        joined.back() += ' ';
        joined.back() += rest;
      }
      continue;
    }
    joined.push_back(std::move(line));
  }
  return joined;
}

}  // namespace

Headers parse_header_lines(const std::vector<std::string>& lines) {
  Headers out;
  for (const auto& line : joined_header_lines(lines))
    if (auto h = parse_one(line)) out.push_back(std::move(*h));
  return out;
}

std::optional<std::string> blank_in_header_name(const std::vector<std::string>& lines) {
  for (const auto& line : joined_header_lines(lines)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view name(line.data(), colon);
    if (std::any_of(name.begin(), name.end(), is_ascii_space)) return std::string(name);
  }
  return std::nullopt;
}

std::string ConnError::show() const {
  switch (kind) {
    case Kind::Closed: return "ErrorClosed";
    case Kind::Reset: return "ErrorReset";
    case Kind::Parse: return "ErrorParse " + vt::show_string(text);
    case Kind::Misc: return "ErrorMisc " + vt::show_string(text);
  }
  return "ErrorMisc " + vt::show_string(text);
}

std::string ConnError::show_left() const {
  if (kind == Kind::Closed || kind == Kind::Reset) return "Left " + show();
  return "Left (" + show() + ")";
}

}  // namespace velmora::orv
