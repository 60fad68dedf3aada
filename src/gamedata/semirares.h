// The semirares table: the names of the semi-rare adventures listed in another
// client's source text, written to "cache/data/semirares" when a well-known one
// is among them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gamedata/settings.h"

namespace velmora::gamedata {

extern const char* const kSemiraresFile;         // "semirares"
extern const char* const kSemiraresMirrorName;   // the source's name in the data mirror
extern const char* const kSemiraresGuardName;    // "All The Rave"

// The names of the entries such as { "All The Rave", SEMIRARE }, one per line
// that holds one, in line order; a line with two entries raises.
std::vector<std::string> semirare_names(std::string_view source);

// Downloads the source (mirror, then VELMORA_SEMIRARES_ORIGIN) and writes the
// file, or prints "Error parsing semirares!" and leaves it as it was.
void update_semirares(const Settings& settings);

}  // namespace velmora::gamedata
