// The items table: every item of "itemdescs.txt" with its fullness and spleen
// cost, written to "cache/data/items" when the parse found a well-known item.
#pragma once

#include "gamedata/settings.h"

namespace velmora::gamedata {

extern const char* const kItemsFile;        // "items"
extern const char* const kItemsGuardName;   // "Orcish Frat House blueprints"

// Downloads the three tables, joins them and writes the file; without the guard
// item it prints the error block and leaves the earlier file as it was.
void update_items(const Settings& settings);

}  // namespace velmora::gamedata
