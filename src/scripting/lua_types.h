// The binding's basic types: Lua's value types and collector commands as host
// enumerations with their text forms, the state handle and the host error.
#pragma once

#include <lua5.1/lua.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::scripting {

// A Lua state (or thread) handle; used by the one script run that made it.
using LuaState = lua_State*;

// The failure the binding raises on the host side.
class ScriptingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Lua's value types; each enumerator's value is Lua's own type code, so the
// order of the enumerators is the order of the codes.
enum class LuaValueType : int {
  TNONE = -1,
  TNIL = 0,
  TBOOLEAN = 1,
  TLIGHTUSERDATA = 2,
  TNUMBER = 3,
  TSTRING = 4,
  TTABLE = 5,
  TFUNCTION = 6,
  TUSERDATA = 7,
  TTHREAD = 8,
};

// Commands of the Lua garbage collector, valued as lua_gc's command codes.
enum class GCCONTROL : int {
  GCSTOP = 0,
  GCRESTART = 1,
  GCCOLLECT = 2,
  GCCOUNT = 3,
  GCCOUNTB = 4,
  GCSTEP = 5,
  GCSETPAUSE = 6,
  GCSETSTEPMUL = 7,
};

int luavaluetype_code(LuaValueType t);
// Lua never returns a code outside -1 to 8; one that arrives is a binding fault.
LuaValueType luavaluetype_from_code(int code);
int gccontrol_code(GCCONTROL c);

// The enumerator's own name: "TSTRING", "GCCOLLECT".
std::string to_string(LuaValueType t);
std::string to_string(GCCONTROL c);
// "[TTABLE,TNIL]"; the empty sequence is "[]".
std::string to_string(const std::vector<LuaValueType>& ts);

// The value a host function without a result gives; Lua sees it as nil.
struct Unit {
  bool operator==(const Unit&) const = default;
};

}  // namespace velmora::scripting
