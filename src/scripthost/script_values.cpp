/*
 * Copies parsed JSON and string containers into Lua values by recursion over the JSON tree.
 * Scalars are pushed directly, while an array or object opens a table that stays on the stack as
 * its members are added. With a key and its value above it the table sits at -3, and the store
 * pops both, ready for the next member.
 */
#include "scripthost/script_values.h"

#include "scripting/lua_api.h"
#include "scripting/stack_value.h"

namespace velmora::scripthost {

namespace {

using namespace velmora::scripting;

// A table level holds the table and one pending key; the value above them may
// itself open a level, so three slots are asked for at each level.
constexpr int kSlotsPerLevel = 3;

void push_json_level(LuaState L, const rapidjson::Value& value, int depth) {
  switch (value.GetType()) {
    case rapidjson::kNullType:
      pushnil(L);
      return;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      pushboolean(L, value.GetBool());
      return;
    case rapidjson::kNumberType:
      // All numbers go through double, so an integer beyond 2^53 may be rounded.
      pushnumber(L, value.GetDouble());
      return;
    case rapidjson::kStringType:
      pushstring(L, std::string(value.GetString(), value.GetStringLength()));
      return;
    case rapidjson::kArrayType:
    case rapidjson::kObjectType:
      break;
  }
  // Depth counts the tables already open around this value, and scalars have returned before the
  // check. With a limit of 3, [[[1]]] passes, opening tables at depths 0, 1 and 2, while [[[[]]]]
  // raises at depth 3.
  if (depth >= kMaxJsonDepth)
    throw orv::UserError("JSON value nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  if (!checkstack(L, kSlotsPerLevel)) throw orv::UserError("no Lua stack room for a JSON value");
  newtable(L);
  if (value.IsArray()) {
    lua_Integer k = 0;
    for (const rapidjson::Value& element : value.GetArray()) {
      // A null element still uses up its number: [5,null,7] fills keys 1 and 3.
      StackValue<lua_Integer>::push(L, ++k);
      push_json_level(L, element, depth + 1);
      settable(L, -3);
    }
  } else {
    for (const auto& member : value.GetObject()) {
      pushstring(L, std::string(member.name.GetString(), member.name.GetStringLength()));
      push_json_level(L, member.value, depth + 1);
      settable(L, -3);
    }
  }
}

}  // namespace

void push_json_value(LuaState L, const rapidjson::Value& value) { push_json_level(L, value, 0); }

void push_string_array(LuaState L, const std::vector<std::string>& items) {
  newtable(L);
  lua_Integer k = 0;
  for (const std::string& item : items) {
    StackValue<lua_Integer>::push(L, ++k);
    pushstring(L, item);
    settable(L, -3);
  }
}

void push_string_record(LuaState L, const orv::Params& record) {
  newtable(L);
  for (const auto& [name, value] : record) {
    pushstring(L, name);
    pushstring(L, value);
    settable(L, -3);
  }
}

}  // namespace velmora::scripthost
