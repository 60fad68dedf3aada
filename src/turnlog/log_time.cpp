/*
 * Carries wall-clock times between the system clock, the log's text form and UTC. Writing goes
 * from local_time_at to show_zoned_time; reading goes through read_zoned_time, whose helpers take
 * pieces off the front of the text, and then to_utc. The offset in minutes is what to_utc
 * calculates with, while the zone's name serves for display and for finding that offset. Both
 * local_time_at and the lookup of a name depend on the zone the process runs in.
 */
#include "turnlog/log_time.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "orv/civil_date.h"

namespace velmora::turnlog {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool all_letters(std::string_view s) {
  // An empty zone is no name; without this, text ending right after the blank would be accepted.
  if (s.empty()) return false;
  for (char c : s)
    if (!is_letter(c)) return false;
  return true;
}

// A run of exactly n digits at the front of text, taken off it.
std::optional<int> take_digits(std::string_view& text, std::size_t n) {
  if (text.size() < n) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Nothing has been taken off text at this point, so a failed read leaves it as it was.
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

// The offset of the machine's zone for a local time shown under abbreviation,
// tried as standard and as summer time; nothing when neither gives that name.
std::optional<int> zone_offset_minutes(const ZonedTime& t, const std::string& abbreviation) {
  // tm_year is an int counted from 1900, while a year that was read may have 12 digits.
  if (t.year > std::numeric_limits<int>::max() - 1900) return std::nullopt;
  // Standard time is tried first, so it wins when the zone uses one name for both.
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(t.year - 1900);
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = std::min(t.second, 59);  // a leap second would move the minute
    tm.tm_isdst = dst;
    ::mktime(&tm);
    // A time the rules do not give under this name comes back moved or named otherwise.
    bool same = tm.tm_year == t.year - 1900 && tm.tm_mon == t.month - 1 && tm.tm_mday == t.day &&
                tm.tm_hour == t.hour && tm.tm_min == t.minute && tm.tm_zone != nullptr && abbreviation == tm.tm_zone;
    // tm_gmtoff counts seconds east of UTC.
    if (same) return static_cast<int>(tm.tm_gmtoff / 60);
  }
  return std::nullopt;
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
    // The padding keeps the place value: 5000 microseconds become "005000" and then "005". Without
    // it they would read as half a second.
    t.fraction = fmt::format("{:06}", microseconds % 1000000);
    t.fraction.erase(t.fraction.find_last_not_of('0') + 1);
  }
  // Zones without a name of their own come as numeric "abbreviations" ("+03"); the
  // offset is written for those.
  std::string zone = tm.tm_zone != nullptr ? tm.tm_zone : "";
  // Only names made of letters are kept, because read_zoned_time accepts no others.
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
    // The sign is written separately, so both parts are taken from the magnitude: -210 gives
    // "-0330".
    int offset = std::abs(t.offset_minutes);
    out += fmt::format("{}{:02}{:02}", t.offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  }
  return out;
}

std::optional<ZonedTime> read_zoned_time(std::string_view text) {
  ZonedTime t;
  std::size_t year_digits = 0;
  while (year_digits < text.size() && is_digit(text[year_digits])) ++year_digits;
  // Four digits is the least show_zoned_time writes. Twelve keep the year, and the minutes to_utc
  // counts from it, well within 64 bits.
  if (year_digits < 4 || year_digits > 12) return std::nullopt;
  t.year = 0;
  for (std::size_t i = 0; i < year_digits; ++i) t.year = t.year * 10 + (text[i] - '0');
  text.remove_prefix(year_digits);

  // Each field is read only if the one before it was, so a failure anywhere leaves second empty
  // and one test covers the whole chain.
  auto month = take_char(text, '-') ? take_digits(text, 2) : std::nullopt;
  auto day = month && take_char(text, '-') ? take_digits(text, 2) : std::nullopt;
  auto hour = day && take_char(text, ' ') ? take_digits(text, 2) : std::nullopt;
  auto minute = hour && take_char(text, ':') ? take_digits(text, 2) : std::nullopt;
  auto second = minute && take_char(text, ':') ? take_digits(text, 2) : std::nullopt;
  if (!second) return std::nullopt;
  // The month is tested before days_in_month is asked about it. A second of 60 is a leap second.
  if (*month < 1 || *month > 12 || *day < 1 || *day > orv::days_in_month(t.year, *month) || *hour > 23 ||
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
    // Dropping trailing zeros makes ".250" and ".25" compare equal, and ".000" becomes a whole
    // second.
    t.fraction.erase(t.fraction.find_last_not_of('0') + 1);
    text.remove_prefix(n);
  }
  if (!take_char(text, ' ')) return std::nullopt;
  if (all_letters(text)) {
    t.zone = std::string(text);
    // The lookup reads the date and time already stored in t, so it has to come after them.
    t.offset_minutes = zone_offset_minutes(t, t.zone).value_or(0);
    return t;
  }
  if (text.size() != 5 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  bool negative = text[0] == '-';
  text.remove_prefix(1);
  auto hours = take_digits(text, 2);
  auto minutes = take_digits(text, 2);
  if (!hours || !minutes || *minutes > 59) return std::nullopt;
  // "+0530" gives 5 * 60 + 30 = 330, and "-0330" gives -210.
  t.offset_minutes = (*hours * 60 + *minutes) * (negative ? -1 : 1);
  return t;
}

ZonedTime to_utc(const ZonedTime& t) {
  // Seconds and fraction stay as copied, since an offset is a whole number of minutes.
  ZonedTime u = t;
  u.zone = "UTC";
  u.offset_minutes = 0;
  if (t.offset_minutes == 0) return u;
  std::int64_t minutes =
      orv::days_from_civil({t.year, t.month, t.day}) * 1440 + t.hour * 60 + t.minute - t.offset_minutes;
  // Division rounds towards zero, so negative totals are shifted to round down. For -30 minutes
  // this gives day -1, and in_day is then 1410, which is 23:30 of the day before.
  std::int64_t days = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
  std::int64_t in_day = minutes - days * 1440;
  orv::CivilDate date = orv::civil_from_days(days);
  u.year = date.year;
  u.month = date.month;
  u.day = date.day;
  u.hour = static_cast<int>(in_day / 60);
  u.minute = static_cast<int>(in_day % 60);
  return u;
}

}  // namespace velmora::turnlog
