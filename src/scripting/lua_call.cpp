#include "scripting/lua_call.h"

namespace velmora::scripting {

namespace {

// Pushes the prefix of the path up to part n (arguments 1 to n) as one string.
void push_prefix(lua_State* L, int n) {
  for (int i = 1; i <= n; ++i) {
    if (i > 1) lua_pushliteral(L, ".");
    lua_pushvalue(L, i);
  }
  lua_concat(L, 2 * n - 1);
}

// Lua C function: the parts are its arguments; gives the value they reach.
int dotted_lookup(lua_State* L) {
  int parts = lua_gettop(L);
  lua_pushvalue(L, 1);
  lua_gettable(L, LUA_GLOBALSINDEX);
  for (int i = 2; i <= parts; ++i) {
    bool indexable = lua_istable(L, -1);
    if (!indexable && lua_getmetatable(L, -1)) {
      lua_pop(L, 1);
      indexable = true;  // its metamethods decide; their errors are Lua's own
    }
    if (!indexable) {
      const char* found = luaL_typename(L, -1);
      push_prefix(L, i - 1);
      return luaL_error(L, "getglobaldotted: '%s' is %s, which cannot be indexed", lua_tostring(L, -1),
                        found);
    }
    lua_pushvalue(L, i);
    lua_gettable(L, -2);
    lua_remove(L, -2);
  }
  return 1;
}

}  // namespace

std::vector<std::string> dotted_parts(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    if (dot == std::string::npos) dot = path.size();
    if (dot > start) parts.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

void getglobaldotted(LuaState L, const std::string& path) {
  std::vector<std::string> parts = dotted_parts(path);
  if (parts.empty()) throw ScriptingError("getglobaldotted: the path \"" + path + "\" is empty");
  int n = static_cast<int>(parts.size());
  if (!checkstack(L, n + 2)) throw ScriptingError("getglobaldotted: the path \"" + path + "\" is too long");
  pushcfunction(L, dotted_lookup);
  for (const std::string& part : parts) pushstring(L, part);
  if (pcall(L, n, 1, 0) != 0) throw_call_failure(L);
}

void throw_call_failure(LuaState L) {
  if (isstring(L, -1)) {
    std::string message = tostring(L, -1);
    pop(L, 1);
    throw ScriptingError(message);
  }
  throw ScriptingError("Lua error value is not text (" + typename_(L, ltype(L, -1)) + ")");
}

}  // namespace velmora::scripting
