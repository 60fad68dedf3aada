// The choice-spoilers table: for each choice adventure listed in a published
// user script, what its options lead to; written to "cache/data/choice-spoilers".
#pragma once

#include <string>
#include <string_view>

#include "gamedata/settings.h"

namespace velmora::gamedata {

extern const char* const kChoiceSpoilersFile;    // "choice-spoilers"
extern const char* const kChoiceSpoilersScript;  // "68727.user.js"

// The file's text for the script's source: an entry for each choice of the
// "var advOptions" block whose texts read as a list of strings.
std::string choice_spoilers_table(std::string_view source);

void update_choice_spoilers(const Settings& settings);

}  // namespace velmora::gamedata
