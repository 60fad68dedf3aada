// The recipes table: the cocktail and still concoctions of "concoctions.txt",
// written to "cache/data/recipes" whatever it holds.
#pragma once

#include <optional>
#include <string>

#include "gamedata/download.h"
#include "gamedata/settings.h"

namespace velmora::gamedata {

extern const char* const kRecipesFile;  // "recipes"

// The value text of one recipe entry, (name, [(key, value), ...]), for a row of
// a cocktail or still method; nothing for any other row.
std::optional<std::string> recipe_row(const Row& row);

void update_recipes(const Settings& settings);

}  // namespace velmora::gamedata
