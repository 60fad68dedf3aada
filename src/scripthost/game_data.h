// The game-data getters: item records from the session's item tables, and the
// pulverize groups, choice spoilers, semirares and recipes read afresh from
// their cache files on every call. Each runs under the script-log timer of its
// own name.
#pragma once

#include <string>

#include "orv/records.h"
#include "scripthost/host_functions.h"

namespace velmora::scripthost {

inline constexpr const char* kRecipesFile = "cache/data/recipes";
inline constexpr const char* kPulverizeGroupsFile = "cache/data/pulverize-groups";
inline constexpr const char* kChoiceSpoilersFile = "cache/data/choice-spoilers";
inline constexpr const char* kSemiraresFile = "cache/data/semirares";

// Stack-level: an id (a number, or a string Lua reads as one) or a name (a
// string or number) gives the item's record table; anything else, or an item
// not in the tables, gives no result.
int get_item_data_by_id(scripting::LuaState L, const RunContext& ctx);
int get_item_data_by_name(scripting::LuaState L, const RunContext& ctx);

// Stack-level, no arguments: the names at 1..n.
int get_semirare_encounters(scripting::LuaState L, const RunContext& ctx);
// Stack-level: choice number -> the spoiler texts at 1..n.
int get_fallback_choicespoilers(scripting::LuaState L, const RunContext& ctx);
// Stack-level: groups at 1..n, each {label = ..., items = {[id] = true, ...}}.
int get_pulverize_groups(scripting::LuaState L, const RunContext& ctx);

// Typed: the recipes file's text, unchanged.
std::string get_recipes(const orv::RefType& ref);

}  // namespace velmora::scripthost
