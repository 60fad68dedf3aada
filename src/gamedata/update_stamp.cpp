/*
 * Reads and writes update stamps and does the arithmetic on moments and spans. The functions that
 * make a Seconds keep its fraction between 0 and 10^12 - 1, borrowing from the whole seconds where
 * needed, and the show functions rely on that. To read a stamp, read_update_stamp strips the
 * parentheses around the time, has TimeReader parse it, and then reads the identification. A
 * stamp's text keeps the full picosecond fraction, so the time reads back unchanged.
 */
#include "gamedata/update_stamp.h"

#include <chrono>
#include <cstdio>

#include "orv/chars.h"
#include "orv/civil_date.h"
#include "orv/value_text.h"

namespace velmora::gamedata {

namespace {

using orv::CivilDate;
using orv::civil_from_days;
using orv::days_from_civil;
using orv::days_in_month;

constexpr std::int64_t kPicosPerSecond = 1'000'000'000'000;
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
// Longer years would overflow the count of seconds; such a stamp does not read.
constexpr std::size_t kMaxYearDigits = 9;
constexpr std::size_t kFractionDigits = 12;

// The fraction's digits without trailing zeros; empty for no fraction.
std::string fraction_digits(std::int64_t picoseconds) {
  // Zero must leave here: the loop below strips zeros until it meets another digit, and all-zero
  // text would run empty.
  if (picoseconds == 0) return {};
  char digits[16];
  // Leading zeros keep each digit's place: 50,000,000,000 becomes "050000000000" and then "05".
  // Twelve digits and the terminator fit the buffer.
  std::snprintf(digits, sizeof digits, "%012lld", static_cast<long long>(picoseconds));
  std::string text(digits);
  while (text.back() == '0') text.pop_back();
  return text;
}

// A small cursor over the stamp's time; every step either consumes or fails.
class TimeReader {
 public:
  explicit TimeReader(std::string_view text) : text_(text) {}

  std::optional<UtcTime> read() {
    std::optional<std::int64_t> year = digits(4, kMaxYearDigits);
    if (!year || !literal("-")) return std::nullopt;
    std::optional<std::int64_t> month = digits(2, 2);
    if (!month || !literal("-")) return std::nullopt;
    std::optional<std::int64_t> day = digits(2, 2);
    if (!day || !literal(" ")) return std::nullopt;
    std::optional<std::int64_t> hour = digits(2, 2);
    if (!hour || !literal(":")) return std::nullopt;
    std::optional<std::int64_t> minute = digits(2, 2);
    if (!minute || !literal(":")) return std::nullopt;
    std::optional<std::int64_t> second = digits(2, 2);
    if (!second) return std::nullopt;
    std::int64_t picoseconds = 0;
    // A failed literal does not move the cursor, so without a fraction " UTC" is tried at this
    // same place.
    if (literal(".")) {
      std::optional<std::int64_t> fraction = fraction_picoseconds();
      if (!fraction) return std::nullopt;
      picoseconds = *fraction;
    }
    if (!literal(" UTC") || pos_ != text_.size()) return std::nullopt;
    // The month is checked before days_in_month uses it. digits accepts no minus sign, so the time
    // of day needs only upper limits; a leap second written as 60 is refused.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, static_cast<int>(*month)) ||
        *hour > 23 || *minute > 59 || *second > 59)
      return std::nullopt;
    std::int64_t days = days_from_civil({*year, static_cast<int>(*month), static_cast<int>(*day)});
    return UtcTime{days * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second, picoseconds};
  }

 private:
  bool literal(std::string_view word) {
    // pos_ never passes the end of the text, which substr requires; at the end it gives an empty
    // view that matches no word used here.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<std::int64_t> digits(std::size_t least, std::size_t most) {
    std::size_t start = pos_;
    std::int64_t value = 0;
    while (pos_ < text_.size() && pos_ - start < most && text_[pos_] >= '0' && text_[pos_] <= '9')
      value = value * 10 + (text_[pos_++] - '0');
    std::size_t count = pos_ - start;
    // One more digit after the longest run is a failure, not the start of the next part: digits(2,
    // 2) refuses "123". The cursor may have moved by then, which is harmless because read gives up
    // at the first failure.
    if (count < least || (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')) return std::nullopt;
    return value;
  }

  // Digits past the picosecond are read and dropped.
  std::optional<std::int64_t> fraction_picoseconds() {
    std::size_t start = pos_;
    std::int64_t value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // Leaving later digits out of the value cuts the fraction off without rounding and keeps it
      // from overflowing, however many digits follow.
      if (pos_ - start < kFractionDigits) value = value * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    std::size_t count = pos_ - start;
    if (count == 0) return std::nullopt;
    // Scales a short fraction to picoseconds: "25" is multiplied by 10 ten times and gives
    // 250,000,000,000.
    for (std::size_t i = count; i < kFractionDigits; ++i) value *= 10;
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

UtcTime utc_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  std::int64_t seconds = nanos / 1'000'000'000;
  std::int64_t rest = nanos % 1'000'000'000;
  // Division truncates toward zero, so a clock before 1970 leaves a negative remainder: -1.5 s
  // gives -1 and -0.5, corrected to -2 and 0.5.
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  return {seconds, rest * 1000};
}

Seconds difference(UtcTime later, UtcTime earlier) {
  Seconds span{later.seconds - earlier.seconds, later.picoseconds - earlier.picoseconds};
  // One borrow is enough, since both fractions are below a second: 5.25 - 3.75 gives 2 and -0.5,
  // then 1 and 0.5.
  if (span.picoseconds < 0) {
    span.picoseconds += kPicosPerSecond;
    --span.seconds;
  }
  return span;
}

std::string show_utc_time(UtcTime time) {
  std::int64_t days = time.seconds / kSecondsPerDay;
  std::int64_t of_day = time.seconds % kSecondsPerDay;
  // Moments before 1970 need the day rounded down: -1 second gives day 0 and -1, corrected to day
  // -1 and 86,399, which is 23:59:59 on 1969-12-31.
  if (of_day < 0) {
    of_day += kSecondsPerDay;
    --days;
  }
  CivilDate date = civil_from_days(days);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02lld:%02lld:%02lld", static_cast<long long>(date.year),
                date.month, date.day, static_cast<long long>(of_day / 3600),
                static_cast<long long>(of_day / 60 % 60), static_cast<long long>(of_day % 60));
  std::string shown(text);
  if (std::string fraction = fraction_digits(time.picoseconds); !fraction.empty()) shown += "." + fraction;
  return shown + " UTC";
}

std::string show_seconds(Seconds span) {
  // The sign is kept apart because the whole part can become 0 and lose it: -0.25 is held as -1
  // and 0.75, and turns into 0 and 0.25 with the minus sign in front.
  std::string sign;
  std::int64_t whole = span.seconds;
  std::int64_t picoseconds = span.picoseconds;
  if (whole < 0) {
    sign = "-";
    // -6 + 0.75 is written -5.25.
    if (picoseconds > 0) {
      whole += 1;
      picoseconds = kPicosPerSecond - picoseconds;
    }
    whole = -whole;
  }
  std::string shown = sign + std::to_string(whole);
  if (std::string fraction = fraction_digits(picoseconds); !fraction.empty()) shown += "." + fraction;
  return shown + "s";
}

std::string show_update_stamp(const UpdateStamp& stamp) {
  return "(" + orv::vt::show_string(stamp.identification) + "," + show_utc_time(stamp.time) + ")";
}

std::optional<UpdateStamp> read_update_stamp(std::string_view text) {
  // The time holds no comma and no parenthesis, and neither do the extra
  // parentheses around it or around the whole stamp. So the last comma separates
  // the members, and the parentheses after it tell how many wrap the stamp: all
  // that close there, less those opened around the time and the stamp's own.
  if (text.empty() || text.back() != ')') return std::nullopt;
  // Searching from the end lets the identification contain commas.
  std::size_t comma = text.rfind(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view time_text = text.substr(comma + 1);
  // In (("x",(T))) the text after the comma is (T))), so one is opened and three are closed; the
  // difference of two is the stamp's own pair and one around it.
  int opened = 0, closed = 0;
  for (time_text = orv::trim_ascii_space(time_text); time_text.starts_with('(');
       time_text = orv::trim_ascii_space(time_text.substr(1)))
    ++opened;
  for (; time_text.ends_with(')'); time_text = orv::trim_ascii_space(time_text.substr(0, time_text.size() - 1)))
    ++closed;
  // The stamp's own closing parenthesis must remain after those of the time, so "x",(T) is refused
  // with one of each.
  if (closed <= opened) return std::nullopt;
  std::optional<UtcTime> time = TimeReader(time_text).read();
  if (!time) return std::nullopt;

  // The identification follows the stamp's own parenthesis and those around it;
  // the value-text reader takes any of its own.
  std::string_view first = text.substr(0, comma);
  for (int wrapped = closed - opened; wrapped > 0; --wrapped) {
    first = orv::trim_ascii_space(first);
    // Refuses a closing parenthesis without a partner: ("x",T)) calls for two opening ones and has
    // only one.
    if (!first.starts_with('(')) return std::nullopt;
    first.remove_prefix(1);
  }
  std::optional<std::string> identification = orv::vt::read_string(orv::trim_ascii_space(first));
  if (!identification) return std::nullopt;
  return UpdateStamp{std::move(*identification), *time};
}

}  // namespace velmora::gamedata
