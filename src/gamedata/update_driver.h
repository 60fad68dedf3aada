// The game-data update: whether one is due, the two stamp files that decide it,
// and the five updaters run in order.
#pragma once

#include "gamedata/settings.h"
#include "gamedata/update_stamp.h"

namespace velmora::gamedata {

extern const char* const kLastUpdateFile;   // "last_update"
extern const char* const kLastAttemptFile;  // "last_attempt"
extern const char* const kFailedStamp;      // "failed"

constexpr std::int64_t kUpdatePeriodSeconds = 24 * 60 * 60;
constexpr std::int64_t kAttemptPeriodSeconds = 120 * 60;

// Whether update_data_files would update at this time: the last update is not
// recent and no attempt of this release is. Reads the stamp files and nothing
// else, so a caller can check cheaply before it starts a thread for the update.
bool data_update_due(UtcTime now);

// Runs an update when the last one is older than a day (or from another release,
// failed, unreadable or in the future) and no attempt of this release began in
// the last two hours. A failure of the updaters is printed and recorded as
// "failed"; a failure to read or write a stamp outside them raises. While one
// update runs in this process, another call returns at once and does nothing.
void update_data_files(const Settings& settings);
// The same with the current time given.
void update_data_files(const Settings& settings, UtcTime now);

// The five updaters in order: items, recipes, semirares, choice spoilers,
// pulverize groups. The first failure ends the sequence and raises.
void run_data_updaters(const Settings& settings);

}  // namespace velmora::gamedata
