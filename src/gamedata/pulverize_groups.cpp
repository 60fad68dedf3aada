/*
 * Reads three declarations out of the script's text with patterns and joins them into groups of
 * item ids. Group numbers are positions in the list of names, so the order of group_names carries
 * meaning. The whole table is built before the file is written, so a source that cannot be read
 * throws and leaves the earlier file in place.
 */
#include "gamedata/pulverize_groups.h"

#include <string>
#include <utility>
#include <vector>

#include "gamedata/data_files.h"
#include "gamedata/download.h"
#include "gamedata/source_text.h"
#include "orv/patterns.h"
#include "orv/types.h"
#include "orv/value_text.h"

namespace velmora::gamedata {

const char* const kPulverizeGroupsFile = "pulverize-groups";
const char* const kPulverizeGroupsScript = "67792.user.js";

namespace {

constexpr const char* kBlockEnd = "}\\);";
constexpr const char* kWorthlessLabel = "Worthless";

// A declaration's lines from its marker up to its closing "});", joined.
std::string declaration(std::string_view source, std::string_view marker) {
  std::string joined;
  // The lines are joined with nothing between them, so an entry broken across two lines can still
  // match.
  for (std::string_view line : block_between(source, marker, kBlockEnd)) joined += line;
  return joined;
}

// The patterns let only digits through, so the numbers are kept as their digits.
std::string number_text(const std::string& digits) { return *read_integer_text(digits); }

struct Entry {
  std::string id;
  std::string group;
};

std::vector<Entry> group_list(std::string_view source) {
  std::vector<Entry> entries;
  // The outer pattern isolates one entry and the inner one takes its id and the first number in
  // the brackets: "12:[3,4]" gives id 12 in group 3, and the 4 is ignored. An entry like "12:[,3]"
  // passes the outer pattern but not the inner, and throws.
  for (const orv::Match& entry : orv::getMatches("([0-9]+:\\[[0-9,]+\\])", declaration(source, "var groupList"))) {
    std::vector<orv::Match> parts = orv::getMatches("([0-9]+):\\[([0-9]+)", entry[0]);
    if (parts.size() != 1) throw orv::UserError("pulverize groups: an entry of the group list has no group number");
    entries.push_back({number_text(parts[0][0]), number_text(parts[0][1])});
  }
  return entries;
}

std::vector<std::string> worthless_ids(std::string_view source) {
  std::vector<std::string> ids;
  for (const orv::Match& m : orv::getMatches("([0-9]+):1", declaration(source, "var worthless")))
    ids.push_back(number_text(m[0]));
  return ids;
}

std::vector<std::string> group_names(std::string_view source) {
  std::vector<std::string_view> lines;
  for (std::string_view line : split_lines(source))
    if (holds_match("var groupNames", line)) lines.push_back(line);
  // Names are read from this single line, so none or several such lines would leave the numbering
  // of the groups uncertain.
  if (lines.size() != 1)
    throw orv::UserError("pulverize groups: " + std::to_string(lines.size()) +
                         " lines hold \"var groupNames\" where one must");
  std::vector<std::string> names;
  for (const orv::Match& m : orv::getMatches("\"([^\"]+)\"", lines.front())) names.push_back(m[0]);
  return names;
}

}  // namespace

std::string pulverize_groups_table(std::string_view source) {
  std::vector<std::string> worthless = worthless_ids(source);
  std::vector<Entry> entries = group_list(source);
  std::vector<std::string> names = group_names(source);

  std::vector<std::string> groups;
  for (std::size_t number = 0; number < names.size(); ++number) {
    // Group numbers are compared as text. With names "A" and "Worthless", entries 12 in group 0
    // and 15 in group 1, and worthless id 45, the first group gets 12 and the second 15, then 45.
    // A group without ids is still listed, and entries whose number has no name are left out.
    std::string wanted = std::to_string(number);
    std::vector<std::string> ids;
    for (const Entry& entry : entries)
      if (entry.group == wanted) ids.push_back(entry.id);
    if (names[number] == kWorthlessLabel) ids.insert(ids.end(), worthless.begin(), worthless.end());
    groups.push_back("(" + orv::vt::show_string(names[number]) + "," + show_list(ids) + ")");
  }
  return show_list(groups);
}

void update_pulverize_groups(const Settings& settings) {
  std::string source = load_data_file(settings, userscript_address(settings, kPulverizeGroupsScript),
                                      mirror_address(settings, kPulverizeGroupsScript));
  write_data_file(kPulverizeGroupsFile, pulverize_groups_table(source));
}

}  // namespace velmora::gamedata
