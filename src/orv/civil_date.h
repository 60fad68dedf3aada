// Dates of the proleptic Gregorian calendar and their count of days since
// 1970-01-01, for the time texts the proxy writes and reads.
#pragma once

#include <cstdint>

namespace velmora::orv {

struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

std::int64_t days_from_civil(CivilDate date);
CivilDate civil_from_days(std::int64_t days);
int days_in_month(std::int64_t year, int month);

}  // namespace velmora::orv
