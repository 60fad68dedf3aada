// Host functions as Lua values. A host function becomes a full userdata whose
// shared metatable makes it callable ("__call") and releases the function when
// Lua collects the userdata or the state closes ("__gc").
//
// Errors cross here in one place each way: an exception that escapes a host
// function is caught (as std::exception) and turned into a pushed message and
// a negative count, and only hostcallwrapper raises it as a Lua error. Host
// functions therefore throw only std::exception and its kinds. A Lua error
// raised by an API call inside a host function unwinds through the host
// frames as Lua's own C++ exception, running their destructors; nothing here
// catches it.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "scripting/lua_api.h"
#include "scripting/stack_value.h"

namespace velmora::scripting {

inline constexpr const char* kImportedFunctionMetatable = "TharnImportedFunction";
inline constexpr const char* kNoHostFunction = "position 1 holds no host function";

// Works on the stack itself: its arguments are at 1..n; it pushes its results
// and gives their count, or a negative count to raise the value on top.
using RawHostFunction = std::function<int(LuaState)>;

// The text a script sees for an exception escaping a host function; what()
// unless the program installs its own rendering once, before any script runs.
using ExceptionText = std::string (*)(const std::exception&);
void set_exception_text(ExceptionText render);  // nullptr restores what()
std::string exception_text(const std::exception& e);

// Pushes the failure's text as the error value and gives -1.
int push_failure(LuaState L, const std::exception& e);

// The names are accepted for the callers' sake and not used. The functions
// of a state are listed with the state, out of its scripts' reach, so a state
// filled on one thread may be called and closed on another (one thread at a
// time). Raises a ScriptingError for a state that newstate did not make.
void pushhostfunction(LuaState L, const std::string& name, RawHostFunction fn);

// From now on the state's close releases the host functions made so far all at
// once, after its last finalizer, instead of finalizing their blocks one by
// one; a function a script has put in place of the shared "__gc" still runs for
// each. Call it once the host's functions are registered and before any script
// runs.
void release_host_functions_together(LuaState L);

// Pushes two values: the metatables of the state's close marker and of the host
// functions, each nil where the state has none.
void push_host_finalizer_tables(LuaState L);

// Lua's C entries. hostcallwrapper is the "__call" metamethod; thmethod__call
// and thmethod__gc are the host's side of the call and of the collection.
int hostcallwrapper(lua_State* L);
int thmethod__call(LuaState L);
int thmethod__gc(LuaState L);

// Pushes Lua's own argument error text for argument idx of the running
// function ("bad argument #2 to 'f' (string expected, got no value)", with the
// caller's position) without raising it, and gives -1.
int argumenterror(LuaState L, int idx, const std::string& message);

namespace detail {

template <typename R, typename Fn, typename... Rest>
struct ImportArgs;

// All arguments read: run the function and push its one result.
template <typename R, typename Fn>
struct ImportArgs<R, Fn> {
  template <typename... V>
  static int run(LuaState L, int, const Fn& f, V&&... values) {
    if constexpr (std::is_void_v<R>) {
      f(std::forward<V>(values)...);
      StackValue<Unit>::push(L, Unit{});
    } else {
      StackValue<std::decay_t<R>>::push(L, f(std::forward<V>(values)...));
    }
    return 1;
  }
};

// Reads argument i; the first one that does not fit stops the reading.
template <typename R, typename Fn, typename A, typename... Rest>
struct ImportArgs<R, Fn, A, Rest...> {
  template <typename... V>
  static int run(LuaState L, int i, const Fn& f, V&&... values) {
    std::optional<A> a = StackValue<A>::peek(L, i);
    if (!a) return argumenterror(L, i, mismatch_text<A>(L, i));
    return ImportArgs<R, Fn, Rest...>::run(L, i + 1, f, std::forward<V>(values)..., std::move(*a));
  }
};

}  // namespace detail

// The raw body of a typed host function: its arguments are read from
// position 1 on, extra ones ignored; its result counts as one value (nil for
// none); an escaping exception becomes the pushed error text and -1.
template <typename R, typename... A>
int importhostfunction(const std::function<R(A...)>& f, LuaState L) {
  try {
    return detail::ImportArgs<R, std::function<R(A...)>, std::decay_t<A>...>::run(L, 1, f);
  } catch (const std::exception& e) {
    return push_failure(L, e);
  }
}

namespace detail {
template <typename R, typename... A>
void push_typed(LuaState L, const std::string& name, std::function<R(A...)> f) {
  pushhostfunction(L, name, [f = std::move(f)](LuaState S) { return importhostfunction(f, S); });
}
}  // namespace detail

// Any callable with a fixed signature of StackValue types (or a void result).
template <typename F>
void pushtypedhostfunction(LuaState L, const std::string& name, F&& f) {
  detail::push_typed(L, name, std::function(std::forward<F>(f)));
}

// Makes the typed function the global of that name; the stack is as before.
template <typename F>
void registerhostfunction(LuaState L, const std::string& name, F&& f) {
  pushtypedhostfunction(L, name, std::forward<F>(f));
  setglobal(L, name);
}

// A plain C function that runs fn as a host-function call does. C has no
// closures, so these come from a small fixed pool per thread: the pointer is
// valid on the thread that made it until freecfunction.
lua_CFunction newcfunction(RawHostFunction fn);
void freecfunction(lua_CFunction f);

}  // namespace velmora::scripting
