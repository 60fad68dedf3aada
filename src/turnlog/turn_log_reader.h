// Reading the records of a detailed turn log back, one line at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "orv/types.h"
#include "turnlog/page_interpretation.h"

namespace velmora::turnlog {

// The line's (key, value) pairs; raises a UserError when the line is not exactly
// the value text of a list of string pairs.
orv::Params parse_log_line(std::int64_t lineNumber, std::string_view line);

// Reads one line: prints its progress line "(number,turns,requested url,time)" and
// gives its record, or nothing for a line that is not a complete page (a message,
// a missing or unreadable value, the in-fight answer). Raises for a line that is
// not a record at all, for a status that gives no turn count, and, for a line
// that would give a record, for a status without a last adventure.
std::optional<LogTurnRecord> read_log_turn(std::int64_t lineNumber, std::string_view line);

}  // namespace velmora::turnlog
