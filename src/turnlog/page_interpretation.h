// What one logged page means for the turn summary: the values a log line yields,
// and which page of a turn stands for it.
#pragma once

#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orv/types.h"
#include "orv/uri.h"
#include "turnlog/turn_count.h"

namespace velmora::turnlog {

struct LogTurnRecord {
  TurnCount turnsThisRun;
  orv::Uri requestedUri;
  orv::OptParams parameters;                          // absent for a GET
  std::pair<std::string, std::string> lastAdventure;  // (name, link)
};

// The page text of a page that was only the game's "you are in a fight" answer; such
// a line yields no record.
inline constexpr std::string_view kInFightPageText = "no|in a fight";

// Pages that never stand for a turn (compared with the path only, exactly).
bool is_skipped_path(std::string_view path);

// The first record, of a turn's records given latest first, whose path is not a
// skipped one; nothing when there is none.
std::optional<LogTurnRecord> pick_turn_page(std::span<const LogTurnRecord> latestFirst);

}  // namespace velmora::turnlog
