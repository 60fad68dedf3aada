/*
 * Writes and reads form-encoded text, the name=value pairs joined by '&' in queries. Encoding
 * escapes each name and value before adding separators, and decoding splits before it unescapes,
 * so an escaped '&' or '=' stays part of its value.
 */
#include "orv/form_encoding.h"

#include <cstring>

#include "orv/chars.h"

namespace velmora::orv {

namespace {

// Unreserved and reserved URI characters, less the form's own separators.
bool keeps_form_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating NUL, so a zero byte is ruled out first and gets escaped.
  return c != 0 && std::strchr("-._~:/?#[]@!$'()*,;", c) != nullptr;
}

}  // namespace

std::string form_escape(std::string_view text, std::string_view also_escape) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Unsigned, so that bytes from 0x80 up give a valid table index: 0xE9 becomes "%E9".
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += '+';
    } else if (keeps_form_char(c) && also_escape.find(ch) == std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string form_encode(const Params& params, std::string_view also_escape) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : params) {
    if (!first) out += '&';
    first = false;
    out += form_escape(name, also_escape);
    out += '=';
    out += form_escape(value, also_escape);
  }
  return out;
}

// Escapes three characters that form_encode alone would keep, so "#" is sent as "%23".
std::string chat_form_encode(const Params& pairs) { return form_encode(pairs, "#[]"); }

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

Params form_decode_pairs(std::string_view text) {
  Params params;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    // A trailing '&' adds no pair, but an empty piece in between does: "a=1&&b" gives a=1, an
    // empty name and b, the last two with empty values.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) params.emplace_back(form_decode(piece), "");
    else params.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
  }
  return params;
}

OptParams get_uri_params(const Uri& uri) {
  const std::string& query = uri.query();
  // No query gives nothing, whereas a bare "?" gives an empty list.
  if (query.empty() || query[0] != '?') return std::nullopt;
  return form_decode_pairs(std::string_view(query).substr(1));
}

}  // namespace velmora::orv
