/*
 * Turns the binding's enumerations into Lua's integer codes and into text, and Lua type codes back
 * into the enumeration. The code conversions are plain casts, which hold because each enumerator's
 * value is Lua's own code. A value outside the enumerators ends in a ScriptingError wherever it
 * would need a name, the list form included, since that calls the single-value form for each
 * element.
 */
#include "scripting/lua_types.h"

namespace velmora::scripting {

int luavaluetype_code(LuaValueType t) { return static_cast<int>(t); }

LuaValueType luavaluetype_from_code(int code) {
  // The cast below would accept any int, so the range is tested first: -1 and 8 pass, 9 throws.
  if (code < LUA_TNONE || code > LUA_TTHREAD)
    throw ScriptingError("internal error: Lua type code " + std::to_string(code) + " out of range");
  return static_cast<LuaValueType>(code);
}

int gccontrol_code(GCCONTROL c) { return static_cast<int>(c); }

std::string to_string(LuaValueType t) {
  switch (t) {
    case LuaValueType::TNONE: return "TNONE";
    case LuaValueType::TNIL: return "TNIL";
    case LuaValueType::TBOOLEAN: return "TBOOLEAN";
    case LuaValueType::TLIGHTUSERDATA: return "TLIGHTUSERDATA";
    case LuaValueType::TNUMBER: return "TNUMBER";
    case LuaValueType::TSTRING: return "TSTRING";
    case LuaValueType::TTABLE: return "TTABLE";
    case LuaValueType::TFUNCTION: return "TFUNCTION";
    case LuaValueType::TUSERDATA: return "TUSERDATA";
    case LuaValueType::TTHREAD: return "TTHREAD";
  }
  // Reached only by a value cast from a number without an enumerator.
  throw ScriptingError("internal error: unknown LuaValueType");
}

std::string to_string(GCCONTROL c) {
  switch (c) {
    case GCCONTROL::GCSTOP: return "GCSTOP";
    case GCCONTROL::GCRESTART: return "GCRESTART";
    case GCCONTROL::GCCOLLECT: return "GCCOLLECT";
    case GCCONTROL::GCCOUNT: return "GCCOUNT";
    case GCCONTROL::GCCOUNTB: return "GCCOUNTB";
    case GCCONTROL::GCSTEP: return "GCSTEP";
    case GCCONTROL::GCSETPAUSE: return "GCSETPAUSE";
    case GCCONTROL::GCSETSTEPMUL: return "GCSETSTEPMUL";
  }
  throw ScriptingError("internal error: unknown GCCONTROL");
}

std::string to_string(const std::vector<LuaValueType>& ts) {
  std::string out = "[";
  for (size_t i = 0; i < ts.size(); ++i) {
    if (i > 0) out += ',';
    out += to_string(ts[i]);
  }
  return out + "]";
}

}  // namespace velmora::scripting
