// Host data as Lua values: each conversion pushes exactly one new value on top
// of the stack and fills its tables with plain stores, so a repeated key keeps
// its last value and a null leaves its key absent.
#pragma once

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "orv/json_depth.h"
#include "orv/types.h"
#include "scripting/lua_types.h"

namespace velmora::scripthost {

// Deeper nesting than this is refused: every array and object is one level. The
// readers of JSON texts refuse the same depth, so a value they give always fits.
inline constexpr int kMaxJsonDepth = orv::kMaxJsonDepth;

// JSON null, Boolean, number, string, array (keys 1..n) and object (member
// names as keys). Raises a UserError, before anything is pushed for the
// offending level, when the value nests deeper than kMaxJsonDepth or the Lua
// stack cannot grow.
void push_json_value(scripting::LuaState L, const rapidjson::Value& value);

// The strings at the integer keys 1 to n.
void push_string_array(scripting::LuaState L, const std::vector<std::string>& items);

// Each value under its name.
void push_string_record(scripting::LuaState L, const orv::Params& record);

}  // namespace velmora::scripthost
