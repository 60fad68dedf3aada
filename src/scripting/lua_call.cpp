#include "scripting/lua_call.h"

#include <exception>

namespace velmora::scripting {

namespace {

struct ProtectedCall {
  detail::ProtectedBody body;
  void* fn;
  std::exception_ptr failure;
};

// Lua C function: its one argument is a light userdata pointing at the call.
// Lua's own errors pass through (they are no std::exception); the host's are
// kept for the caller.
int call_protected(lua_State* L) {
  auto* call = static_cast<ProtectedCall*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  try {
    call->body(call->fn, L);
  } catch (const std::exception&) {
    call->failure = std::current_exception();
  }
  return 0;
}

// Lua C function: its one argument is a light userdata pointing at the parts;
// gives the value they reach. The walk keeps at most three values on the stack
// whatever the path's length, and it reads the parts without anything that can
// throw, since no C++ exception may leave a Lua C function.
int dotted_lookup(lua_State* L) {
  const auto& parts = *static_cast<const std::vector<std::string>*>(lua_touserdata(L, 1));
  lua_settop(L, 0);  // this call's own slots: what the caller holds below stays
  lua_getfield(L, LUA_GLOBALSINDEX, parts[0].c_str());
  for (size_t i = 1; i < parts.size(); ++i) {
    bool indexable = lua_istable(L, -1);
    if (!indexable && lua_getmetatable(L, -1)) {
      lua_pop(L, 1);
      indexable = true;  // its metamethods decide; their errors are Lua's own
    }
    if (!indexable) {
      const char* found = luaL_typename(L, -1);
      luaL_Buffer prefix;
      luaL_buffinit(L, &prefix);
      for (size_t j = 0; j < i; ++j) {
        if (j > 0) luaL_addchar(&prefix, '.');
        luaL_addlstring(&prefix, parts[j].data(), parts[j].size());
      }
      luaL_pushresult(&prefix);
      return luaL_error(L, "getglobaldotted: '%s' is %s, which cannot be indexed", lua_tostring(L, -1), found);
    }
    lua_getfield(L, -1, parts[i].c_str());
    lua_remove(L, -2);
  }
  return 1;
}

}  // namespace

void detail::run_protected(LuaState L, ProtectedBody body, void* fn) {
  // The protected function and its argument go on the stack first.
  if (!checkstack(L, 2)) throw ScriptingError("protect: no room on the Lua stack");
  ProtectedCall call{body, fn, nullptr};
  if (cpcall(L, call_protected, &call) != 0) {
    // Read without converting: the error of a failed allocation is a string.
    std::string message = ltype(L, -1) == LuaValueType::TSTRING
                              ? tostring(L, -1)
                              : "Lua error value is not text (" + typename_(L, ltype(L, -1)) + ")";
    pop(L, 1);
    throw ScriptingError(message);
  }
  if (call.failure) std::rethrow_exception(call.failure);
}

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
  // The lookup function and its argument, then the value in their place, above
  // whatever the caller holds (a script run's handler and error value).
  if (!checkstack(L, 2)) throw ScriptingError("getglobaldotted: no room on the Lua stack");
  pushcfunction(L, dotted_lookup);
  pushlightuserdata(L, &parts);
  if (pcall(L, 1, 1, 0) != 0) throw_call_failure(L);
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
