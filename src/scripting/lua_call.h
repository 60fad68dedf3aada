// Calling Lua code from the host by dotted global name, with typed arguments
// and results, and running the host's own sequences of API calls protected.
// Every Lua failure of these calls becomes a ScriptingError.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "scripting/lua_api.h"
#include "scripting/stack_value.h"

namespace velmora::scripting {

namespace detail {
using ProtectedBody = void (*)(void* fn, LuaState L);
void run_protected(LuaState L, ProtectedBody body, void* fn);
}  // namespace detail

// Runs fn(L) as a protected call. Outside one, an error that an API call raises
// (an allocation that fails above all) has no handler: Lua calls the panic
// function and ends the process. Here it becomes a ScriptingError with Lua's
// message. fn works on a stack of its own, empty at its start and dropped at its
// end; it reaches the globals and the registry as usual. A C++ exception it
// throws stops short of Lua's frame and is thrown again from here as it was.
template <typename F>
void protect(LuaState L, F&& fn) {
  using Fn = std::remove_reference_t<F>;
  detail::run_protected(
      L, [](void* f, LuaState S) { (*static_cast<Fn*>(f))(S); },
      const_cast<void*>(static_cast<const void*>(std::addressof(fn))));
}

// The parts of a dotted path: the maximal runs of characters other than ".".
std::vector<std::string> dotted_parts(const std::string& path);

// Pushes the value at the path ("string.format"; "..a..b." is "a.b"). The
// lookups run protected: an inner part that is not indexable is a
// ScriptingError and the stack is as before; a last part that names nothing
// pushes nil. A path without parts is a ScriptingError. Pushing the lookup
// allocates, as the arguments of callproc and callfunc do: from the host, these
// run inside protect.
void getglobaldotted(LuaState L, const std::string& path);

// Raises the failure of a call whose status is not 0. A string or number
// error value becomes the message and is popped; any other value stays.
[[noreturn]] void throw_call_failure(LuaState L);

namespace detail {

template <typename T>
void push_argument(LuaState L, const T& v) {
  StackValue<std::decay_t<T>>::push(L, v);
}
inline void push_argument(LuaState L, const char* v) { pushstring(L, v); }

}  // namespace detail

// Calls the function at the path with the arguments and no result; on success
// the stack is as it was.
template <typename... A>
void callproc(LuaState L, const std::string& path, const A&... args) {
  getglobaldotted(L, path);
  (detail::push_argument(L, args), ...);
  if (pcall(L, static_cast<int>(sizeof...(A)), 0, 0) != 0) throw_call_failure(L);
}

// As callproc, reading one result of type T; a result of another type is
// "Incorrect result type (T expected, got X)", a number that does not fit an
// integer T "Incorrect result type (number has no integer representation)".
template <typename T, typename... A>
T callfunc(LuaState L, const std::string& path, const A&... args) {
  getglobaldotted(L, path);
  (detail::push_argument(L, args), ...);
  if (pcall(L, static_cast<int>(sizeof...(A)), 1, 0) != 0) throw_call_failure(L);
  std::optional<T> result = StackValue<T>::peek(L, -1);
  if (!result) {
    std::string why = mismatch_text<T>(L, -1);
    pop(L, 1);
    throw ScriptingError("Incorrect result type (" + why + ")");
  }
  pop(L, 1);
  return *std::move(result);
}

}  // namespace velmora::scripting
