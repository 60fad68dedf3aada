// The character, ascension and day maps as the settings object kept on the game
// server, and back.
#pragma once

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "state/state_store.h"

namespace velmora::state {

// {"character":{"name","state"},"ascension":{"ascension","state"},
//  "day":{"ascension-day","state"}}, every leaf a string; the "state" texts are
// the maps' state-file renderings.
rapidjson::Document state_to_json(const StateCell& cell);

// Replaces the maps whose stored copies belong to the session's character,
// ascension and day, and names what it replaced ("account", "skills",
// "ascension flags", "day flags"). On a failure the cell keeps its value.
std::vector<std::string> load_state_json(const StateCell& cell, const rapidjson::Value& stored);

}  // namespace velmora::state
