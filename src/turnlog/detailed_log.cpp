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

namespace {

// A record's values are masked before it is rendered, each on its own, so that
// masking never reaches its structure: with the session secrets everywhere, and
// with the values of the request in hand in what a request can bring (its URLs
// and parameters, the page, the state's values). The game's status gets the
// session secrets only: its keys are what the log's reader looks for, and no
// word a request names may take one away.
std::string masked(std::string value, const orv::SecretSet* request) {
  orv::mask_secret_values(value, request);
  return value;
}

std::optional<orv::StateMaps> masked_state(std::optional<orv::StateMaps> state, const orv::SecretSet* request) {
  if (!state) return state;
  for (orv::StringMap* map : {&state->request, &state->session, &state->character, &state->ascension, &state->day})
    for (auto& [key, value] : *map) orv::mask_secret_values(value, request);
  return state;
}

// The pairs every record starts with.
orv::Params record_head(std::string_view entry_type, const LogPre& pre, const std::optional<std::string>& sessionId,
                        std::string_view currentState, std::size_t more, const orv::SecretSet* request) {
  using orv::vt::show_string;
  orv::Params record;
  record.reserve(5 + more);
  record.emplace_back("time", show_zoned_time(pre.preTime));
  record.emplace_back("type", show_string(entry_type));
  record.emplace_back("status", show_string(masked(pre.preStatus, nullptr)));
  record.emplace_back("state", show_state_content(masked_state(pre.preState, request)));
  record.emplace_back("session id", "(" + orv::vt::show_opt_string(sessionId) + "," + std::string(currentState) + ")");
  return record;
}

// What a record takes from the moment it is made: its log, the session id and
// the state as it is now. Nothing without state.
struct RecordStart {
  std::string fileName;
  std::optional<std::string> sessionId;
  std::optional<orv::StateMaps> state;

  orv::Params head(std::string_view entry_type, const LogPre& pre, std::size_t more,
                   const orv::SecretSet* request) const {
    return record_head(entry_type, pre, sessionId, show_state_content(masked_state(state, request)), more, request);
  }
};

std::optional<RecordStart> start_record(const orv::RefType& ref) {
  // One read of the cell gives the names and the state together: the state
  // cannot change or vanish between them.
  std::optional<RecordStart> start;
  if (ref.state) {
    start = ref.state->read([](const std::optional<orv::StateMaps>& maps) -> std::optional<RecordStart> {
      if (!maps) return std::nullopt;
      return RecordStart{detailed_log_file_name(state::required_text(maps->session, "character", "session state"),
                                                state::required_text(maps->session, "ascension number", "session state")),
                         std::nullopt, maps};
    });
  }
  if (start) start->sessionId = state::read_session_id(ref);
  return start;
}

// The pairs and then ("page text", the page's value text), as show_pairs
// writes them. The page's value text holds only printable ASCII, so its own
// rendering only escapes its quotes and backslashes: the page is escaped once
// and that text copied with those escapes, not rendered again.
std::string show_pairs_with_page(const orv::Params& pairs, std::string_view page) {
  std::string shown = orv::vt::show_string(page);
  std::string out = orv::vt::show_pairs(pairs);
  out.pop_back();  // the list's "]"
  if (!pairs.empty()) out += ',';
  out += '(';
  out += orv::vt::show_string(kPageTextKey);
  out += ",\"";
  std::size_t start = out.size();
  std::size_t escapes = 0;
  for (char c : shown) escapes += (c == '"') | (c == '\\');
  out.resize(start + shown.size() + escapes);
  char* to = out.data() + start;
  for (char c : shown) {
    if (c == '"' || c == '\\') *to++ = '\\';
    *to++ = c;
  }
  out += "\")]";
  return out;
}

}  // namespace

std::string build_detailed_log_record(std::string_view entry_type, const LogPre& pre,
                                      const std::optional<std::string>& sessionId, std::string_view currentState,
                                      orv::Params pairs) {
  // Built by moves: a record holds the whole page, so each copy costs.
  orv::Params record = record_head(entry_type, pre, sessionId, currentState, pairs.size(), nullptr);
  std::move(pairs.begin(), pairs.end(), std::back_inserter(record));
  return orv::vt::show_pairs(record);
}

void write_detailed_log_entry(std::string_view entry_type, const LogPre& pre, orv::Params pairs,
                              const orv::RefType& ref) {
  std::optional<RecordStart> start = start_record(ref);
  if (!start) return;
  std::shared_ptr<const orv::SecretSet> request = orv::current_request_secrets();
  orv::Params record = start->head(entry_type, pre, pairs.size(), request.get());
  for (auto& [name, value] : pairs) orv::mask_secret_values(value, request.get());
  std::move(pairs.begin(), pairs.end(), std::back_inserter(record));
  platform::append_detailed_log(ref, true, start->fileName, orv::vt::show_pairs(record));
}

void log_page_load(const LogPre& pre, const orv::Uri& requested, const orv::Uri& retrieved,
                   const orv::OptParams& parameters, std::string_view pageText, const orv::RefType& ref) {
  double start = orv::wall_clock();
  std::optional<RecordStart> record = start_record(ref);
  if (record) {
    // The log writer renders the record from copies: the page costs more than
    // the rest, and the state and status are rendered there too.
    std::string file_name = record->fileName;
    platform::append_detailed_log(
        ref, true, file_name,
        [record = std::move(*record), pre, requested = requested.to_string(), parameters,
         retrieved = retrieved.to_string(), page = std::string(pageText),
         request = orv::current_request_secrets()]() mutable {
          orv::Params pairs = record.head(kPageLoadEntry, pre, 4, request.get());
          pairs.emplace_back("requested url", masked(std::move(requested), request.get()));
          pairs.emplace_back("parameters", platform::show_masked_opt_pairs(parameters, request.get()));
          pairs.emplace_back("retrieved url", masked(std::move(retrieved), request.get()));
          orv::mask_secret_values(page, request.get());
          return show_pairs_with_page(pairs, page);
        });
  }
  log_time_interval(ref, "log turn data: " + retrieved.to_string(), orv::wall_clock(), start);
}

}  // namespace velmora::turnlog
