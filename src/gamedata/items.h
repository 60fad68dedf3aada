// The items table: every item of "itemdescs.txt" with its fullness and spleen
// cost, written to "cache/data/items" when the parse found a well-known item.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "gamedata/download.h"
#include "gamedata/settings.h"

namespace velmora::gamedata {

extern const char* const kItemsFile;        // "items"
extern const char* const kItemsGuardName;   // "Orcish Frat House blueprints"

// (name, number as decimal text).
using NamedNumber = std::pair<std::string, std::string>;

// (name, id) of an "itemdescs.txt" row: its fourth field and its first read as a
// whole number; nothing for a row without them.
std::optional<NamedNumber> item_row(const Row& row);
// (lower-cased name, amount) of a "fullness.txt" or "spleenhit.txt" row.
std::optional<NamedNumber> amount_row(const Row& row);

// Downloads the three tables, joins them and writes the file; without the guard
// item it prints the error block and leaves the earlier file as it was.
void update_items(const Settings& settings);

}  // namespace velmora::gamedata
