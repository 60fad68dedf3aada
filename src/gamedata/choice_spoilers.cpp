#include "gamedata/choice_spoilers.h"

#include <string>
#include <vector>

#include "gamedata/data_files.h"
#include "gamedata/download.h"
#include "gamedata/source_text.h"
#include "orv/patterns.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::gamedata {

const char* const kChoiceSpoilersFile = "choice-spoilers";
const char* const kChoiceSpoilersScript = "68727.user.js";

namespace {

// One choice: its number as written and the array of its texts, up to the last
// "]," of the line.
constexpr const char* kChoicePattern = "([0-9]+):(\\[.*\\]),";

// The value text of one entry; nothing for a line without a usable choice.
std::optional<std::string> choice_entry(std::string_view line) {
  std::vector<orv::Match> matches = orv::getMatches(kChoicePattern, line);
  if (matches.empty()) return std::nullopt;
  if (matches.size() > 1) throw orv::UserError("choice spoilers: more than one choice on one line");
  std::optional<std::vector<std::string>> texts = orv::vt::read_string_list(matches[0][1]);
  if (!texts || texts->empty()) return std::nullopt;
  // Only the texts after the first are spoilers.
  std::vector<std::string> spoilers(texts->begin() + 1, texts->end());
  return orv::vt::show_pairs({{"choice number", matches[0][0]}, {"spoilers", orv::vt::show_string_list(spoilers)}});
}

}  // namespace

std::string choice_spoilers_table(std::string_view source) {
  std::vector<std::string> entries;
  for (std::string_view line : block_between(source, "var advOptions", "};"))
    if (std::optional<std::string> entry = choice_entry(line)) entries.push_back(std::move(*entry));
  return show_list(entries);
}

void update_choice_spoilers(const Settings& settings) {
  std::string source = load_data_file(settings, userscript_address(settings, kChoiceSpoilersScript),
                                      mirror_address(settings, kChoiceSpoilersScript));
  write_data_file(kChoiceSpoilersFile, choice_spoilers_table(source));
}

}  // namespace velmora::gamedata
