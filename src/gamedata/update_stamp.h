// The time stamps of the game-data update: a moment in UTC, the stamp that pairs
// it with the client identification, and the age of a stamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::gamedata {

// A span or a moment as whole seconds and a fraction, held to the picosecond:
// the value is seconds + picoseconds / 10^12, with 0 <= picoseconds < 10^12 (so a
// negative value has seconds below it). Moments count from 1970-01-01 00:00:00 UTC.
struct Seconds {
  std::int64_t seconds = 0;
  std::int64_t picoseconds = 0;
  friend bool operator==(const Seconds&, const Seconds&) = default;
};
using UtcTime = Seconds;

UtcTime utc_now();
Seconds difference(UtcTime later, UtcTime earlier);

// "2024-03-09 07:05:02.25 UTC": a date with a year of at least four digits, the
// time of day, and a fraction only when there is one, without trailing zeros.
std::string show_utc_time(UtcTime time);
// A span as its number of seconds and "s": "60s", "59.5s", "-0.25s".
std::string show_seconds(Seconds span);

// ("velmora/1.0",2024-03-09 07:05:02.25 UTC): the identification as value text,
// the time as show_utc_time writes it.
struct UpdateStamp {
  std::string identification;
  UtcTime time;
};
std::string show_update_stamp(const UpdateStamp& stamp);
// Exactly one stamp, white space allowed before and between its parts, any part
// or the whole stamp in extra parentheses, and nothing at all after its last
// closing parenthesis; nothing otherwise.
std::optional<UpdateStamp> read_update_stamp(std::string_view text);

}  // namespace velmora::gamedata
