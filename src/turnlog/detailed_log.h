// The detailed turn log: one line per page that passes through the page road,
// appended to the log of the character's current ascension.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orv/records.h"
#include "orv/types.h"
#include "orv/uri.h"
#include "turnlog/log_time.h"

namespace velmora::turnlog {

// The snapshot taken before a page is fetched, from which its record is built.
struct LogPre {
  ZonedTime preTime;
  std::string preStatus;  // the status text as the record's readstatus gave it
  std::optional<orv::StateMaps> preState;
};

inline constexpr std::string_view kPlainLogSuffix = "-detailed.txt";
inline constexpr std::string_view kCompressedLogSuffix = "-detailed.txt.bz2";
inline constexpr std::string_view kPageLoadEntry = "page load";
inline constexpr std::string_view kPageTextKey = "page text";

// "<character>-<ascension>-detailed.txt", from the session values as stored.
std::string detailed_log_file_name(std::string_view character, std::string_view ascension);

// Reads the status (fetching it when the session has none cached), the local
// time and the state cell, and times itself as "setup turn log data". A failure
// of readstatus reaches the caller.
LogPre setup_turn_log_data(const orv::RefType& ref);

// The value text of a state cell's content: "Nothing", or "Just " and the five
// maps as one tuple.
std::string show_state_content(const std::optional<orv::StateMaps>& state);

// The record line (no line feed): the value text of the list of pairs "time",
// "type", "status", "state", "session id", then pairs. sessionId and
// currentState (as show_state_content writes it) are read when the record is
// written. The log writer masks it as every log line.
std::string build_detailed_log_record(std::string_view entry_type, const LogPre& pre,
                                      const std::optional<std::string>& sessionId, std::string_view currentState,
                                      orv::Params pairs);

// Queues the record for the log of the state's character and ascension. Without
// state nothing is written. Raises, queuing nothing, when the session state lacks
// "character" or "ascension number" or they cannot form a file name. The log
// writer appends the record in one write; a failed write leaves the file as it
// was and is reported there.
void write_detailed_log_entry(std::string_view entry_type, const LogPre& pre, orv::Params pairs,
                              const orv::RefType& ref);

// The "page load" record of a page just fetched (parameters: absent for a GET),
// then the timing line "log turn data: <retrieved>". Failures of the writer reach
// the caller and skip the timing line.
void log_page_load(const LogPre& pre, const orv::Uri& requested, const orv::Uri& retrieved,
                   const orv::OptParams& parameters, std::string_view pageText, const orv::RefType& ref);

}  // namespace velmora::turnlog
