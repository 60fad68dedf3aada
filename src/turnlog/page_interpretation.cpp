#include "turnlog/page_interpretation.h"

#include <algorithm>
#include <array>

namespace velmora::turnlog {

namespace {

// Side pages that come and go within a turn: shops, equipment, skills, the action
// bar, choices and fights, the status interface and the character pane.
constexpr std::array<std::string_view, 8> kSkippedPaths = {
    "/store.php", "/inv_equip.php", "/skills.php", "/actionbar.php",
    "/choice.php", "/fight.php", "/api.php", "/charpane.php",
};

}  // namespace

bool is_skipped_path(std::string_view path) {
  return std::find(kSkippedPaths.begin(), kSkippedPaths.end(), path) != kSkippedPaths.end();
}

std::optional<LogTurnRecord> pick_turn_page(std::span<const LogTurnRecord> latestFirst) {
  for (const auto& record : latestFirst)
    if (!is_skipped_path(record.requestedUri.path())) return record;
  return std::nullopt;
}

}  // namespace velmora::turnlog
