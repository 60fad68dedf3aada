/*
 * Reads the outer array by index until a nil and each entry with next, leaving the stack as it was
 * when the read succeeds.
 */
#include "scripthost/params_table.h"

#include <optional>
#include <string>

#include "scripting/lua_api.h"
#include "scripting/stack_value.h"

namespace velmora::scripthost {

namespace {

using namespace velmora::scripting;

// Points into fields, so the result is valid only while that list lives unchanged.
const std::string* find_field(const orv::Params& fields, const char* name) {
  for (const auto& [key, value] : fields)
    if (key == name) return &value;
  return nullptr;
}

// The entry on top of the stack, read with next: every key and value must be a
// string (numbers are not taken for strings here).
orv::Pair read_entry(LuaState L) {
  int entry = gettop(L);
  orv::Params fields;
  pushnil(L);
  while (next(L, entry)) {
    LuaValueType key_type = ltype(L, -2);
    LuaValueType value_type = ltype(L, -1);
    // Checked before tostring, which would turn a number key into a string in place and confuse
    // next.
    if (key_type != LuaValueType::TSTRING || value_type != LuaValueType::TSTRING)
      throw orv::UserError(std::string(kParamsNotStrings) + "(" + to_string(key_type) + "," +
                           to_string(value_type) + ")");
    fields.emplace_back(tostring(L, -2), tostring(L, -1));
    // Drops the value but keeps the key, from which next continues.
    pop(L, 1);
  }
  const std::string* key = find_field(fields, "key");
  const std::string* value = find_field(fields, "value");
  if (key == nullptr || value == nullptr) throw orv::UserError(kParamsKeyOrValueMissing);
  orv::Pair pair(*key, *value);
  pop(L, 1);
  return pair;
}

}  // namespace

orv::Params read_params_table(LuaState L, int index) {
  orv::Params pairs;
  // With entries at 1, 2 and 4 the nil at 3 ends the loop, so two pairs come back and 4 is never
  // read.
  for (lua_Integer i = 1;; ++i) {
    StackValue<lua_Integer>::push(L, i);
    gettable(L, index);
    LuaValueType type = ltype(L, -1);
    if (type == LuaValueType::TNIL) {
      pop(L, 1);
      return pairs;
    }
    if (type != LuaValueType::TTABLE) throw orv::UserError(kWrongParamsTable);
    pairs.push_back(read_entry(L));
  }
}

}  // namespace velmora::scripthost
