#include "gamedata/semirares.h"

#include <algorithm>

#include "gamedata/data_files.h"
#include "gamedata/download.h"
#include "gamedata/source_text.h"
#include "orv/console.h"
#include "orv/patterns.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::gamedata {

const char* const kSemiraresFile = "semirares";
const char* const kSemiraresMirrorName = "semirares-source.txt";
const char* const kSemiraresGuardName = "All The Rave";

namespace {

// An entry such as { "All The Rave", SEMIRARE }. The group is greedy: it reaches
// the last quote followed by a comma, blanks and SEMIRARE. The opening brace is
// escaped because glibc would take it for the start of an interval.
constexpr const char* kEntryPattern = "\\{ *\"(.*)\", *SEMIRARE *}";

}  // namespace

std::vector<std::string> semirare_names(std::string_view source) {
  std::vector<std::string> names;
  for (std::string_view line : split_lines(source)) {
    std::vector<orv::Match> matches = orv::getMatches(kEntryPattern, line);
    if (matches.size() > 1) throw orv::UserError("semirares: more than one entry on one line");
    if (matches.size() == 1) names.push_back(matches[0][0]);
  }
  return names;
}

void update_semirares(const Settings& settings) {
  std::vector<std::string> names = semirare_names(
      load_data_file(settings, settings.semiraresOrigin, mirror_address(settings, kSemiraresMirrorName)));
  if (std::find(names.begin(), names.end(), kSemiraresGuardName) == names.end()) {
    orv::print_line("Error parsing semirares!");
    return;
  }
  write_data_file(kSemiraresFile, orv::vt::show_string_list(names));
}

}  // namespace velmora::gamedata
