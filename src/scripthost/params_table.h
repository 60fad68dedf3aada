// Params tables: the arrays of {key = ..., value = ...} entries in which
// scripts hand form parameters to the host.
#pragma once

#include "orv/types.h"
#include "scripting/lua_types.h"

namespace velmora::scripthost {

inline constexpr const char* kWrongParamsTable = "Wrong types for params table";
inline constexpr const char* kParamsNotStrings = "Table keys/values are not strings: ";
inline constexpr const char* kParamsKeyOrValueMissing = "key or value missing from param table";

// The (key, value) pairs of the entries at 1, 2, ... up to the first nil, in that
// order. index is absolute and holds a table (the caller has checked). Raises a
// UserError with one of the messages above; on a failure the values pushed
// while reading stay on the stack.
orv::Params read_params_table(scripting::LuaState L, int index);

}  // namespace velmora::scripthost
