// The pulverize groups: named groups of item ids taken from a published user
// script, written to "cache/data/pulverize-groups".
#pragma once

#include <string>
#include <string_view>

#include "gamedata/settings.h"

namespace velmora::gamedata {

extern const char* const kPulverizeGroupsFile;    // "pulverize-groups"
extern const char* const kPulverizeGroupsScript;  // "67792.user.js"

// The file's text for the script's source: each name of "var groupNames" with
// the ids the group list gives its number (the worthless ids too, for the group
// named "Worthless"). A source whose declarations cannot be read raises.
std::string pulverize_groups_table(std::string_view source);

void update_pulverize_groups(const Settings& settings);

}  // namespace velmora::gamedata
