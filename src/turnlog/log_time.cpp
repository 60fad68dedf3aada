#include "turnlog/log_time.h"

#include <time.h>

#include <cstdlib>

#include <fmt/format.h>

namespace velmora::turnlog {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool all_letters(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_letter(c)) return false;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

int days_in_month(std::int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// A run of exactly n digits at the front of text, taken off it.
std::optional<int> take_digits(std::string_view& text, std::size_t n) {
  if (text.size() < n) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(n);
  return value;
}

bool take_char(std::string_view& text, char c) {
  if (text.empty() || text[0] != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

ZonedTime local_time_at(std::time_t seconds, long microseconds) {
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  ZonedTime t;
  t.year = static_cast<std::int64_t>(tm.tm_year) + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  if (microseconds > 0) {
    t.fraction = fmt::format("{:06}", microseconds % 1000000);
    t.fraction.erase(t.fraction.find_last_not_of('0') + 1);
  }
  // Zones without a name of their own come as numeric "abbreviations" ("+03"); the
  // offset is written for those.
  std::string zone = tm.tm_zone != nullptr ? tm.tm_zone : "";
  if (all_letters(zone)) t.zone = std::move(zone);
  t.offset_minutes = static_cast<int>(tm.tm_gmtoff / 60);
  return t;
}

ZonedTime local_time_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return local_time_at(now.tv_sec, now.tv_nsec / 1000);
}

std::string show_zoned_time(const ZonedTime& t) {
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute,
                                t.second);
  if (!t.fraction.empty()) out += "." + t.fraction;
  out += ' ';
  if (!t.zone.empty()) {
    out += t.zone;
  } else {
    int offset = std::abs(t.offset_minutes);
    out += fmt::format("{}{:02}{:02}", t.offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  }
  return out;
}

std::optional<ZonedTime> read_zoned_time(std::string_view text) {
  ZonedTime t;
  std::size_t year_digits = 0;
  while (year_digits < text.size() && is_digit(text[year_digits])) ++year_digits;
  if (year_digits < 4 || year_digits > 12) return std::nullopt;
  t.year = 0;
  for (std::size_t i = 0; i < year_digits; ++i) t.year = t.year * 10 + (text[i] - '0');
  text.remove_prefix(year_digits);

  auto month = take_char(text, '-') ? take_digits(text, 2) : std::nullopt;
  auto day = month && take_char(text, '-') ? take_digits(text, 2) : std::nullopt;
  auto hour = day && take_char(text, ' ') ? take_digits(text, 2) : std::nullopt;
  auto minute = hour && take_char(text, ':') ? take_digits(text, 2) : std::nullopt;
  auto second = minute && take_char(text, ':') ? take_digits(text, 2) : std::nullopt;
  if (!second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(t.year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60)
    return std::nullopt;
  t.month = *month;
  t.day = *day;
  t.hour = *hour;
  t.minute = *minute;
  t.second = *second;

  if (take_char(text, '.')) {
    std::size_t n = 0;
    while (n < text.size() && is_digit(text[n])) ++n;
    if (n == 0 || n > 12) return std::nullopt;
    t.fraction = std::string(text.substr(0, n));
    t.fraction.erase(t.fraction.find_last_not_of('0') + 1);
    text.remove_prefix(n);
  }
  if (!take_char(text, ' ')) return std::nullopt;
  if (all_letters(text)) {
    t.zone = std::string(text);  // its offset is not known here: taken as zero
    return t;
  }
  if (text.size() != 5 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  bool negative = text[0] == '-';
  text.remove_prefix(1);
  auto hours = take_digits(text, 2);
  auto minutes = take_digits(text, 2);
  if (!hours || !minutes || *minutes > 59) return std::nullopt;
  t.offset_minutes = (*hours * 60 + *minutes) * (negative ? -1 : 1);
  return t;
}

ZonedTime to_utc(const ZonedTime& t) {
  ZonedTime u = t;
  u.zone = "UTC";
  u.offset_minutes = 0;
  if (t.offset_minutes == 0) return u;
  std::int64_t minutes = days_from_civil(t.year, t.month, t.day) * 1440 + t.hour * 60 + t.minute - t.offset_minutes;
  std::int64_t days = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
  std::int64_t in_day = minutes - days * 1440;
  civil_from_days(days, u.year, u.month, u.day);
  u.hour = static_cast<int>(in_day / 60);
  u.minute = static_cast<int>(in_day % 60);
  return u;
}

}  // namespace velmora::turnlog
