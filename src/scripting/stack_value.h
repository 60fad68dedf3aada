// Typed transfer between host values and a Lua stack. StackValue<T> gives
// push, peek and valuetype for each host type that can cross. peek tests the
// Lua value first and converts only when it fits; it never fails, and an
// index above the top is absent for every type.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "scripting/lua_api.h"

namespace velmora::scripting {

template <typename T>
struct StackValue;  // only the specialisations below exist

// The text of the argument error for a number that does not fit the integer
// it is read into, in the form Lua itself uses.
inline constexpr const char* kNoIntegerRepresentation = "number has no integer representation";

namespace detail {

// The number at idx (a numeric string included) truncated toward zero, when the
// result fits in I; nothing for NaN, the infinities and numbers beyond I's
// range. lua_tointeger casts such numbers unchecked, which is undefined, so the
// integer members read the double and convert it here.
template <typename I>
std::optional<I> integer_at(LuaState L, int idx) {
  if (!lua_isnumber(L, idx)) return std::nullopt;
  double d = lua_tonumber(L, idx);
  // 2^digits exactly, for 32 and 64 bits alike; -limit is I's minimum.
  constexpr double limit = static_cast<double>(std::numeric_limits<I>::max()) + 1.0;
  if (!(std::trunc(d) >= -limit && d < limit)) return std::nullopt;
  return static_cast<I>(d);
}

}  // namespace detail

// Lua's own integer type and the host's int differ in width here; both take
// numbers and numeric strings, truncated, and refuse what does not fit.
template <>
struct StackValue<int> {
  static void push(LuaState L, int v) { lua_pushinteger(L, v); }
  static std::optional<int> peek(LuaState L, int idx) { return detail::integer_at<int>(L, idx); }
  static constexpr LuaValueType valuetype = LuaValueType::TNUMBER;
};

template <>
struct StackValue<lua_Integer> {
  static void push(LuaState L, lua_Integer v) { lua_pushinteger(L, v); }
  static std::optional<lua_Integer> peek(LuaState L, int idx) { return detail::integer_at<lua_Integer>(L, idx); }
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

// Pushed and read back counted, so zero bytes pass both ways. A number is
// accepted and turned into its "%.14g" string in its own slot.
template <>
struct StackValue<std::string> {
  static void push(LuaState L, const std::string& v) { pushstring(L, v); }
  static std::optional<std::string> peek(LuaState L, int idx) {
    if (!lua_isstring(L, idx)) return std::nullopt;
    size_t length = 0;
    const char* s = lua_tolstring(L, idx, &length);
    return std::string(s, length);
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

// Why T's peek found nothing at idx, as the parenthesised part of an argument
// error: "number has no integer representation" for a number that an integer
// member refuses, else "<T's type> expected, got <the type found>".
template <typename T>
std::string mismatch_text(LuaState L, int idx) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (lua_isnumber(L, idx)) return kNoIntegerRepresentation;
  }
  return typename_(L, StackValue<T>::valuetype) + " expected, got " + typename_(L, ltype(L, idx));
}

}  // namespace velmora::scripting
