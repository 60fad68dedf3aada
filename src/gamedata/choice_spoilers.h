// The choice-spoilers table: for each choice adventure listed in a published
// user script, what its options lead to; written to "cache/data/choice-spoilers".
#pragma once

#include "gamedata/settings.h"

namespace velmora::gamedata {

extern const char* const kChoiceSpoilersFile;    // "choice-spoilers"
extern const char* const kChoiceSpoilersScript;  // "68727.user.js"

void update_choice_spoilers(const Settings& settings);

}  // namespace velmora::gamedata
