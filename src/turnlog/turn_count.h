// Turn counts of any size: the game's count is not bounded, and a log page must
// not fail on one past 64 bits. The summary only compares counts and adds one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::turnlog {

class TurnCount {
 public:
  TurnCount() = default;
  explicit TurnCount(std::int64_t n) : decimal_(std::to_string(n)) {}
  static TurnCount from_unsigned(std::uint64_t n) { return canonical(false, std::to_string(n)); }
  // From a sign and decimal digits (leading zeros allowed); nothing when digits
  // is empty or holds anything else.
  static std::optional<TurnCount> from_digits(bool negative, std::string_view digits);

  // Canonical decimal: no leading zeros, "-" only before a nonzero magnitude.
  const std::string& decimal() const { return decimal_; }
  bool negative() const { return decimal_.front() == '-'; }
  TurnCount plus_one() const;

  friend bool operator==(const TurnCount&, const TurnCount&) = default;

 private:
  // digits: at least one, every one decimal.
  static TurnCount canonical(bool negative, std::string_view digits);

  std::string decimal_ = "0";
};

// A count as value text writes an integer ("120", "(-5)"), of any length; nothing
// for any other text, as read_maybe gives for an integer.
std::optional<TurnCount> read_turn_count(std::string_view text);

// A JSON number taken to the nearest integer, halves away from zero; nothing
// for a number that has none (the reader gives infinity past the double range).
std::optional<TurnCount> round_turn_count(double number);

}  // namespace velmora::turnlog
