// The recipes table: the cocktail and still concoctions of "concoctions.txt",
// written to "cache/data/recipes" whatever it holds.
#pragma once

#include "gamedata/settings.h"

namespace velmora::gamedata {

extern const char* const kRecipesFile;  // "recipes"

void update_recipes(const Settings& settings);

}  // namespace velmora::gamedata
