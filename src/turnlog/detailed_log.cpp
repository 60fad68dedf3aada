#include "turnlog/detailed_log.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "orv/value_text.h"
#include "platform/logging.h"
#include "state/state_files.h"
#include "state/state_store.h"
#include "turnlog/timing.h"

namespace velmora::turnlog {

std::string show_state_content(const std::optional<orv::StateMaps>& state) {
  if (!state) return "Nothing";
  using orv::vt::show_string_map;
  return "Just (" + show_string_map(state->request) + "," + show_string_map(state->session) + "," +
         show_string_map(state->character) + "," + show_string_map(state->ascension) + "," +
         show_string_map(state->day) + ")";
}

std::string detailed_log_file_name(std::string_view character, std::string_view ascension) {
  return std::string(character) + "-" + std::string(ascension) + std::string(kPlainLogSuffix);
}

LogPre setup_turn_log_data(const orv::RefType& ref) {
  double start = orv::wall_clock();
  std::string status = ref.readstatus(ref);
  ZonedTime time = local_time_now();
  std::optional<orv::StateMaps> state = ref.state ? ref.state->get() : std::nullopt;
  log_time_interval(ref, "setup turn log data", orv::wall_clock(), start);
  return LogPre{std::move(time), std::move(status), std::move(state)};
}

std::string build_detailed_log_record(std::string_view entry_type, const LogPre& pre,
                                      const std::optional<std::string>& sessionId, std::string_view currentState,
                                      orv::Params pairs) {
  using orv::vt::show_string;
  // Built by moves: a record holds the whole page, so each copy costs.
  orv::Params record;
  record.reserve(5 + pairs.size());
  record.emplace_back("time", show_zoned_time(pre.preTime));
  record.emplace_back("type", show_string(entry_type));
  record.emplace_back("status", show_string(pre.preStatus));
  record.emplace_back("state", show_state_content(pre.preState));
  record.emplace_back("session id", "(" + orv::vt::show_opt_string(sessionId) + "," + std::string(currentState) + ")");
  std::move(pairs.begin(), pairs.end(), std::back_inserter(record));
  return orv::vt::show_pairs(record);
}

void write_detailed_log_entry(std::string_view entry_type, const LogPre& pre, orv::Params pairs,
                              const orv::RefType& ref) {
  // One read of the cell gives the names and the state's rendering together, in
  // place: the state cannot change or vanish between them.
  struct Current {
    std::string character, ascension, state;
  };
  std::optional<Current> current;
  if (ref.state) {
    current = ref.state->read([](const std::optional<orv::StateMaps>& maps) -> std::optional<Current> {
      if (!maps) return std::nullopt;
      return Current{state::required_text(maps->session, "character", "session state"),
                     state::required_text(maps->session, "ascension number", "session state"),
                     show_state_content(maps)};
    });
  }
  if (!current) return;
  std::string file_name = detailed_log_file_name(current->character, current->ascension);
  std::string line =
      build_detailed_log_record(entry_type, pre, state::read_session_id(ref), current->state, std::move(pairs));

  platform::append_detailed_log(ref, true, file_name, std::move(line));
}

void log_page_load(const LogPre& pre, const orv::Uri& requested, const orv::Uri& retrieved,
                   const orv::OptParams& parameters, std::string_view pageText, const orv::RefType& ref) {
  double start = orv::wall_clock();
  orv::Params pairs;
  pairs.emplace_back("requested url", requested.to_string());
  pairs.emplace_back("parameters", platform::show_masked_opt_pairs(parameters));
  pairs.emplace_back("retrieved url", retrieved.to_string());
  pairs.emplace_back("page text", orv::vt::show_string(pageText));
  write_detailed_log_entry(kPageLoadEntry, pre, std::move(pairs), ref);
  log_time_interval(ref, "log turn data: " + retrieved.to_string(), orv::wall_clock(), start);
}

}  // namespace velmora::turnlog
