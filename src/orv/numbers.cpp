/*
 * Turns text into whole numbers with one single-pass reader that the four public functions share.
 * The reader goes over leading white space, opening parentheses, an optional minus, digits and
 * matching closing parentheses, and gives a result only when that uses up the whole text. The
 * outer functions add a narrower range, comma removal or an exception in place of the empty
 * result.
 */
#include "orv/numbers.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "orv/chars.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::orv {

namespace {

// Blank, tab, line feed, vertical tab, form feed, carriage return, and the
// no-break space (0xA0): the white space of the standard reader.
bool is_white(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u == ' ' || (u >= '\t' && u <= '\r') || u == 0xA0;
}

class NumberReader {
 public:
  explicit NumberReader(std::string_view text) : text_(text) {}

  std::optional<std::int64_t> read() {
    skip_white();
    int open = 0;
    while (peek() == '(') {
      ++pos_;
      ++open;
      skip_white();
    }
    // The minus stands inside the parentheses: "(-5)" reads as -5, while "-(5)" fails because a
    // digit must come next.
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
      skip_white();
    }
    auto magnitude = read_magnitude();
    if (!magnitude) return std::nullopt;
    for (; open > 0; --open) {
      skip_white();
      if (peek() != ')') return std::nullopt;
      ++pos_;
    }
    // White space is skipped before a token but not after the last one, so " 5" reads as 5 and "5
    // " gives nothing.
    if (pos_ != text_.size()) return std::nullopt;
    constexpr std::uint64_t kMaxPositive = 9223372036854775807ULL;
    if (negative) {
      if (*magnitude > kMaxPositive + 1) return std::nullopt;
      // Negating while still unsigned lets 2^63 become the lowest 64-bit value; converting first
      // and then negating would overflow.
      return static_cast<std::int64_t>(0 - *magnitude);
    }
    if (*magnitude > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
  }

 private:
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }
  void skip_white() {
    while (!at_end() && is_white(text_[pos_])) ++pos_;
  }

  // Digits of one number token; nothing on overflow past 2^63 or when no digit follows.
  std::optional<std::uint64_t> read_magnitude() {
    int base = 10;
    if (peek() == '0' && pos_ + 2 < text_.size()) {
      char marker = text_[pos_ + 1];
      int wanted = (marker == 'x' || marker == 'X') ? 16 : (marker == 'o' || marker == 'O') ? 8 : 0;
      // "0x" not followed by a digit of its base is the number 0 followed by text.
      if (wanted != 0 && digit_value(text_[pos_ + 2], wanted) >= 0) {
        base = wanted;
        pos_ += 2;
      }
    }
    std::size_t start = pos_;
    std::uint64_t value = 0;
    constexpr std::uint64_t kLimit = 9223372036854775808ULL;
    while (!at_end()) {
      int d = digit_value(text_[pos_], base);
      if (d < 0) break;
      // Tested before multiplying, so value cannot wrap. In base 10 with value 922337203685477580,
      // the digit 8 is taken and gives 2^63, while 9 lowers the quotient to 922337203685477579 and
      // is refused.
      if (value > (kLimit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return std::nullopt;
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
      ++pos_;
    }
    if (pos_ == start) return std::nullopt;
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::int64_t> read_maybe_int(std::string_view text) { return NumberReader(text).read(); }

std::optional<std::int32_t> read_maybe_int32(std::string_view text) {
  auto value = read_maybe_int(text);
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// Commas go wherever they stand, so "1,234" gives 1234 and "1,2" gives 12; the error shows the
// text with its commas.
std::int64_t read_int_commas(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ',') digits += c;
  }
  auto value = read_maybe_int(digits);
  if (!value) throw UserError("read_int_commas: not a whole number: " + vt::show_string(text));
  return *value;
}

std::int64_t read_e_int(std::string_view text) {
  auto value = read_maybe_int(text);
  if (!value) throw std::runtime_error("read_e error: for type Int: " + std::string(text));
  return *value;
}

}  // namespace velmora::orv
