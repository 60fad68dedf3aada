// Wall-clock times as the detailed turn log writes them: the local date and time
// of day with the clock's fraction of a second and the zone, "2011-03-04 05:06:07.25 CET".
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::turnlog {

struct ZonedTime {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;        // 0..60
  std::string fraction;  // the digits after the point, no trailing zeros; empty for whole seconds
  std::string zone;      // the zone's abbreviation; empty for a zone that has none
  int offset_minutes = 0;  // east of UTC
  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// The machine's local time at that moment (microseconds 0..999999), in its current zone.
ZonedTime local_time_at(std::time_t seconds, long microseconds);
ZonedTime local_time_now();

// "YYYY-MM-DD HH:MM:SS[.fraction] ZONE"; a zone without an abbreviation is written
// as its offset, a sign and four digits ("+0530").
std::string show_zoned_time(const ZonedTime& time);

// Reads what show_zoned_time writes; nothing for any other text. A zone written
// as an abbreviation gets the offset that the machine's zone rules give that
// local time under that name (so "CET" and "CEST" in the hour a clock goes back
// are told apart); an abbreviation those rules do not give it, "UTC" among them
// on a machine in another zone, is taken as offset zero.
std::optional<ZonedTime> read_zoned_time(std::string_view text);

// The same moment in UTC (by the offset), zone "UTC".
ZonedTime to_utc(const ZonedTime& time);

}  // namespace velmora::turnlog
