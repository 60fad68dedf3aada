#include "turnlog/turn_count.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "orv/chars.h"
#include "orv/value_text.h"

namespace velmora::turnlog {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<TurnCount> TurnCount::from_digits(bool negative, std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!is_digit(c)) return std::nullopt;
  return canonical(negative, digits);
}

TurnCount TurnCount::canonical(bool negative, std::string_view digits) {
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  TurnCount count;
  count.decimal_ = (negative && digits != "0" ? "-" : "") + std::string(digits);
  return count;
}

TurnCount TurnCount::plus_one() const {
  TurnCount next = *this;
  std::string& d = next.decimal_;
  if (!negative()) {
    std::size_t i = d.size();
    while (i > 0 && d[i - 1] == '9') d[--i] = '0';
    if (i == 0) d.insert(d.begin(), '1');
    else ++d[i - 1];
    return next;
  }
  // -m + 1 is -(m - 1): the magnitude loses one, and "-1" becomes "0".
  std::size_t i = d.size();
  while (d[i - 1] == '0') d[--i] = '9';
  --d[i - 1];
  return canonical(true, std::string_view(d).substr(1));
}

std::optional<TurnCount> read_turn_count(std::string_view text) {
  if (auto n = orv::vt::read_int(text)) return TurnCount(*n);
  // The same form with more digits than 64 bits hold.
  std::optional<std::string> decimal = orv::vt::read_integer_text(text);
  if (!decimal) return std::nullopt;
  bool negative = decimal->front() == '-';
  return TurnCount::from_digits(negative, std::string_view(*decimal).substr(negative ? 1 : 0));
}

std::optional<TurnCount> round_turn_count(double number) {
  if (!std::isfinite(number)) return std::nullopt;
  // Fixed notation writes every digit of the whole number, however large.
  std::string text = fmt::format("{:.0f}", std::round(number));
  bool negative = text.front() == '-';
  return TurnCount::from_digits(negative, std::string_view(text).substr(negative ? 1 : 0));
}

}  // namespace velmora::turnlog
