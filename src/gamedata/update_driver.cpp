#include "gamedata/update_driver.h"

#include <mutex>
#include <optional>
#include <string>

#include "gamedata/choice_spoilers.h"
#include "gamedata/data_files.h"
#include "gamedata/items.h"
#include "gamedata/pulverize_groups.h"
#include "gamedata/recipes.h"
#include "gamedata/semirares.h"
#include "orv/console.h"
#include "orv/types.h"
#include "orv/version.h"

namespace velmora::gamedata {

const char* const kLastUpdateFile = "last_update";
const char* const kLastAttemptFile = "last_attempt";
const char* const kFailedStamp = "failed";

namespace {

// Held for the whole of a run, checks included, so that two runs in this process
// can never both pass the gates before either has written its attempt stamp.
std::mutex update_running;

std::optional<UpdateStamp> read_stamp(const char* name) {
  std::optional<std::string> text = read_data_file(name);
  if (!text) return std::nullopt;
  return read_update_stamp(*text);
}

// A stamp of this release younger than the period. A stamp in the future (the
// clock went back) is not recent, so it cannot hold updates off until then.
bool recent(const UpdateStamp& stamp, UtcTime now, std::int64_t period) {
  Seconds age = difference(now, stamp.time);
  return stamp.identification == orv::user_agent_string && age.seconds >= 0 && age.seconds < period;
}

struct Gates {
  bool due = false;
  std::optional<UpdateStamp> last;  // the last update's stamp, for its age
};

Gates check_gates(UtcTime now) {
  Gates gates;
  gates.last = read_stamp(kLastUpdateFile);
  if (gates.last && recent(*gates.last, now, kUpdatePeriodSeconds)) return gates;
  std::optional<UpdateStamp> attempt = read_stamp(kLastAttemptFile);
  gates.due = !(attempt && recent(*attempt, now, kAttemptPeriodSeconds));
  return gates;
}

}  // namespace

bool data_update_due(UtcTime now) { return check_gates(now).due; }

void run_data_updaters(const Settings& settings) {
  update_items(settings);
  update_recipes(settings);
  update_semirares(settings);
  update_choice_spoilers(settings);
  update_pulverize_groups(settings);
}

void update_data_files(const Settings& settings) { update_data_files(settings, utc_now()); }

void update_data_files(const Settings& settings, UtcTime now) {
  std::unique_lock<std::mutex> running(update_running, std::try_to_lock);
  if (!running.owns_lock()) return;

  Gates gates = check_gates(now);
  if (!gates.due) return;
  const std::optional<UpdateStamp>& last = gates.last;

  std::string age = last ? "Just " + show_seconds(difference(now, last->time)) : "Nothing";
  orv::print_line("Updating data files... [" + age + "]");
  std::string stamp = show_update_stamp({orv::user_agent_string, now});
  write_data_file(kLastAttemptFile, stamp);
  try {
    run_data_updaters(settings);
    write_data_file(kLastUpdateFile, stamp);
    orv::print_line("Data files updated.");
  } catch (const std::exception& e) {
    orv::print_line("Failed to update data files: " + orv::show_exception(e));
    write_data_file(kLastUpdateFile, kFailedStamp);
  }
}

}  // namespace velmora::gamedata
