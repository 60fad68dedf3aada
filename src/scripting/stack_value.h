// Typed transfer between host values and a Lua stack. StackValue<T> gives
// push, peek and valuetype for each host type that can cross. peek tests the
// Lua value first and converts only when it fits; it never fails, and an
// index above the top is absent for every type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scripting/lua_api.h"

namespace velmora::scripting {

template <typename T>
struct StackValue;  // only the specialisations below exist

// Lua's own integer type and the host's int differ in width here; both cross
// through lua_pushinteger and lua_tointeger.
template <>
struct StackValue<int> {
  static void push(LuaState L, int v) { lua_pushinteger(L, v); }
  static std::optional<int> peek(LuaState L, int idx) {
    if (!lua_isnumber(L, idx)) return std::nullopt;
    return static_cast<int>(lua_tointeger(L, idx));
  }
  static constexpr LuaValueType valuetype = LuaValueType::TNUMBER;
};

template <>
struct StackValue<lua_Integer> {
  static void push(LuaState L, lua_Integer v) { lua_pushinteger(L, v); }
  static std::optional<lua_Integer> peek(LuaState L, int idx) {
    if (!lua_isnumber(L, idx)) return std::nullopt;
    return lua_tointeger(L, idx);
  }
  static constexpr LuaValueType valuetype = LuaValueType::TNUMBER;
};

// lua_Number is double in this build, so one member serves both.
template <>
struct StackValue<double> {
  static void push(LuaState L, double v) { lua_pushnumber(L, v); }
  static std::optional<double> peek(LuaState L, int idx) {
    if (!lua_isnumber(L, idx)) return std::nullopt;
    return lua_tonumber(L, idx);
  }
  static constexpr LuaValueType valuetype = LuaValueType::TNUMBER;
};

// Pushed counted, so zero bytes pass; read back up to the first zero byte. A
// number is accepted and turned into its "%.14g" string in its own slot.
template <>
struct StackValue<std::string> {
  static void push(LuaState L, const std::string& v) { pushstring(L, v); }
  static std::optional<std::string> peek(LuaState L, int idx) {
    if (!lua_isstring(L, idx)) return std::nullopt;
    return std::string(lua_tolstring(L, idx, nullptr));
  }
  static constexpr LuaValueType valuetype = LuaValueType::TSTRING;
};

// Only a boolean is a boolean: nil reads as absent, not false.
template <>
struct StackValue<bool> {
  static void push(LuaState L, bool v) { lua_pushboolean(L, v ? 1 : 0); }
  static std::optional<bool> peek(LuaState L, int idx) {
    if (lua_type(L, idx) != LUA_TBOOLEAN) return std::nullopt;
    return lua_toboolean(L, idx) != 0;
  }
  static constexpr LuaValueType valuetype = LuaValueType::TBOOLEAN;
};

template <>
struct StackValue<lua_CFunction> {
  static void push(LuaState L, lua_CFunction v) { lua_pushcclosure(L, v, 0); }
  static std::optional<lua_CFunction> peek(LuaState L, int idx) {
    if (!lua_iscfunction(L, idx)) return std::nullopt;
    return lua_tocfunction(L, idx);
  }
  static constexpr LuaValueType valuetype = LuaValueType::TFUNCTION;
};

// Pushed as light userdata; read from light or full userdata.
template <>
struct StackValue<void*> {
  static void push(LuaState L, void* v) { lua_pushlightuserdata(L, v); }
  static std::optional<void*> peek(LuaState L, int idx) {
    if (!lua_isuserdata(L, idx)) return std::nullopt;
    return lua_touserdata(L, idx);
  }
  static constexpr LuaValueType valuetype = LuaValueType::TUSERDATA;
};

// A thread of the same Lua universe; pushing L itself pushes its own thread.
template <>
struct StackValue<LuaState> {
  static void push(LuaState L, LuaState v) {
    lua_pushthread(v);
    if (v != L) lua_xmove(v, L, 1);
  }
  static std::optional<LuaState> peek(LuaState L, int idx) {
    if (lua_type(L, idx) != LUA_TTHREAD) return std::nullopt;
    return lua_tothread(L, idx);
  }
  static constexpr LuaValueType valuetype = LuaValueType::TTHREAD;
};

template <>
struct StackValue<Unit> {
  static void push(LuaState L, Unit) { lua_pushnil(L); }
  static std::optional<Unit> peek(LuaState L, int idx) {
    if (lua_type(L, idx) != LUA_TNIL) return std::nullopt;
    return Unit{};
  }
  static constexpr LuaValueType valuetype = LuaValueType::TNIL;
};

}  // namespace velmora::scripting
