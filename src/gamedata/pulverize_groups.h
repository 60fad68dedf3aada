// The pulverize groups: named groups of item ids taken from a published user
// script, written to "cache/data/pulverize-groups".
#pragma once

#include "gamedata/settings.h"

namespace velmora::gamedata {

extern const char* const kPulverizeGroupsFile;    // "pulverize-groups"
extern const char* const kPulverizeGroupsScript;  // "67792.user.js"

void update_pulverize_groups(const Settings& settings);

}  // namespace velmora::gamedata
