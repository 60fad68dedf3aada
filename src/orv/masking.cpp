#include "orv/masking.h"

#include <cctype>
#include <cstddef>
#include <optional>
#include <utility>

namespace velmora::orv {

namespace {

constexpr std::string_view kCookieStops = "; \t\r\n\",&\\)'";
constexpr std::string_view kQueryStops = "&;# \t\r\n\"'\\)<>";
constexpr std::string_view kCookieName = "PHPSESSID=";

// Replaces with kMask, in place, the value after every occurrence of needle.
// value_end(text, pos, start) gives the end of the value that starts at start
// (needle being at pos): nothing when this occurrence has no value to mask, npos
// when no value can follow anywhere, which ends the scan. A text without the
// needle (most lines, and a turn-log record of a whole page) is not copied.
template <class ValueEnd>
void mask_values(std::string& masked, std::string_view needle, ValueEnd value_end) {
  std::string_view text = masked;
  std::size_t pos = text.find(needle);
  if (pos == std::string_view::npos) return;
  std::string out;
  std::size_t copied = 0;
  for (; pos != std::string_view::npos; pos = text.find(needle, pos)) {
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
  masked = std::move(out);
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

// Texts inside texts: a string rendering holds a quote as \" and a backslash as
// \\, so a rendering of a rendering holds \\\" and so on. At depth k a quote is
// written with 2^k - 1 backslashes before it.
constexpr int kRenderingDepths = 4;

std::string quote_at_depth(int depth) { return std::string((std::size_t{1} << depth) - 1, '\\') + "\""; }

// Where the string that starts at start, written at that depth, ends: the
// quote whose run of backslashes, counted from start, is 2^depth - 1 more than a
// multiple of 2^(depth + 1) (a shorter or longer odd run escapes a quote inside
// the string), less the backslashes that belong to that closing quote. npos
// when the string does not end.
std::size_t rendered_end(std::string_view text, std::size_t start, int depth) {
  const std::size_t closing = (std::size_t{1} << depth) - 1;
  const std::size_t period = std::size_t{1} << (depth + 1);
  std::size_t run = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == '"' && run % period == closing) return i - closing;
    run = text[i] == '\\' ? run + 1 : 0;
  }
  return std::string_view::npos;
}

// Masks the value of every pair of that name in a rendered list of pairs
// (("pwd","...")), and of every JSON member of that name ("pwd":"...", where a
// blank may follow the colon) as the game's status holds it, each raw or inside
// renderings of renderings, as a turn-log record keeps the status and the state.
void mask_quoted_values(std::string& text, std::string_view name) {
  for (int depth = 0; depth < kRenderingDepths; ++depth) {
    std::string q = quote_at_depth(depth);
    for (const std::string& needle : {"(" + q + std::string(name) + q + "," + q,
                                      q + std::string(name) + q + ":" + q, q + std::string(name) + q + ": " + q}) {
      mask_values(text, needle, [depth](std::string_view t, std::size_t, std::size_t start) {
        return std::optional<std::size_t>(rendered_end(t, start, depth));
      });
    }
  }
}

}  // namespace

std::string mask_cookie(std::string_view text) {
  std::string out(text);
  mask_values(out, kCookieName, [](std::string_view t, std::size_t, std::size_t start) {
    return run_end(t, start, kCookieStops);
  });
  return out;
}

std::string mask_text(std::string_view text) {
  std::string out = mask_cookie(text);
  for (std::string_view name : kSecretNames) {
    // Every needle below holds the name, and a mask holds no name.
    if (out.find(name) == std::string::npos) continue;
    std::string needle = std::string(name) + "=";
    mask_values(out, needle, [](std::string_view t, std::size_t pos, std::size_t start) {
      return starts_name(t, pos) ? run_end(t, start, kQueryStops) : std::nullopt;
    });
    mask_quoted_values(out, name);
  }
  return out;
}

std::string masked_cookie(std::string_view cookie) {
  std::size_t eq = cookie.find('=');
  if (eq == std::string_view::npos) return std::string(kMask);
  return std::string(cookie.substr(0, eq + 1)) + std::string(kMask);
}

}  // namespace velmora::orv
