#include "orv/masking.h"

#include <cctype>
#include <cstddef>
#include <optional>

namespace velmora::orv {

namespace {

constexpr std::string_view kCookieStops = "; \t\r\n\",&\\)'";
constexpr std::string_view kQueryStops = "&;# \t\r\n\"'\\)<>";
constexpr std::string_view kCookieName = "PHPSESSID=";

// Replaces with kMask the value after every occurrence of needle. value_end(text,
// pos, start) gives the end of the value that starts at start (needle being at
// pos): nothing when this occurrence has no value to mask, npos when no value
// can follow anywhere, which ends the scan.
template <class ValueEnd>
std::string mask_values(std::string_view text, std::string_view needle, ValueEnd value_end) {
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  while ((pos = text.find(needle, pos)) != std::string_view::npos) {
    std::size_t start = pos + needle.size();
    std::optional<std::size_t> end = value_end(text, pos, start);
    if (!end) {
      pos = start;
      continue;
    }
    if (*end == std::string_view::npos) break;
    out.append(text.substr(copied, start - copied));
    out.append(kMask);
    copied = pos = *end;
  }
  out.append(text.substr(copied));
  return out;
}

// The non-empty run up to the first stop character.
std::optional<std::size_t> run_end(std::string_view text, std::size_t start, std::string_view stops) {
  std::size_t end = start;
  while (end < text.size() && stops.find(text[end]) == std::string_view::npos) ++end;
  if (end == start) return std::nullopt;
  return end;
}

// "pwd=" as a whole name: a query or form field, not the tail of "mypwd=".
bool starts_name(std::string_view text, std::size_t pos) {
  if (pos == 0) return true;
  unsigned char before = static_cast<unsigned char>(text[pos - 1]);
  return !std::isalnum(before) && before != '_' && before != '-' && before != '.';
}

// Masks the string rendering that follows every ("name"," up to its closing
// unescaped quote; without one the text holds no rendering past that point.
std::string mask_rendered_pairs(std::string_view text, std::string_view name) {
  std::string needle = "(\"" + std::string(name) + "\",\"";
  return mask_values(text, needle, [](std::string_view t, std::size_t, std::size_t start) {
    std::size_t end = start;
    while (end < t.size() && t[end] != '"') end += t[end] == '\\' ? 2 : 1;
    return std::optional<std::size_t>(end >= t.size() ? std::string_view::npos : end);
  });
}

// Masks the string value of every JSON member of that name ("pwd":"..."), as
// the game's status holds it, raw or inside a string rendering (\"pwd\":\"...\"),
// where a blank may follow the colon. The value ends at its first quote or backslash.
std::string mask_json_members(std::string_view text, std::string_view name) {
  std::string out(text);
  for (std::string_view quote : {std::string_view("\""), std::string_view("\\\"")}) {
    for (std::string_view colon : {std::string_view(":"), std::string_view(": ")}) {
      std::string needle = std::string(quote) + std::string(name) + std::string(quote) + std::string(colon) +
                           std::string(quote);
      out = mask_values(out, needle, [](std::string_view t, std::size_t, std::size_t start) {
        return run_end(t, start, "\"\\");
      });
    }
  }
  return out;
}

}  // namespace

std::string mask_cookie(std::string_view text) {
  return mask_values(text, kCookieName, [](std::string_view t, std::size_t, std::size_t start) {
    return run_end(t, start, kCookieStops);
  });
}

std::string mask_text(std::string_view text) {
  std::string out = mask_cookie(text);
  for (std::string_view name : kSecretNames) {
    std::string needle = std::string(name) + "=";
    out = mask_values(out, needle, [](std::string_view t, std::size_t pos, std::size_t start) {
      return starts_name(t, pos) ? run_end(t, start, kQueryStops) : std::nullopt;
    });
    out = mask_rendered_pairs(out, name);
    out = mask_json_members(out, name);
  }
  return out;
}

std::string masked_cookie(std::string_view cookie) {
  std::size_t eq = cookie.find('=');
  if (eq == std::string_view::npos) return std::string(kMask);
  return std::string(cookie.substr(0, eq + 1)) + std::string(kMask);
}

}  // namespace velmora::orv
