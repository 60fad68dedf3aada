// A limit on the time one state spends running Lua. A count hook looks at a
// steady clock every kCheckEvery instructions; the time spent inside host
// functions is not counted. Once the limit has passed, the hook fails at every
// instruction of every thread of the state, so that no pcall, coroutine or
// error handler of the script's can carry the run on.
//
// Lua runs an error handler with hooks off when the error comes from a hook,
// so the hook fails as an allocation does (LUA_ERRMEM), which no handler sees
// (a pcall of the script's gets "not enough memory", and its next instruction
// fails again); the run's message is the limit's, kept here. What no hook can stop: one
// long call of a library C function (string.rep, a pattern match), stopped
// only once it returns; and a finalizer ("__gc"), which Lua runs with hooks
// off. A script that sets a hook of its own (debug.sethook) replaces the
// limit's on that thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "scripting/lua_types.h"

namespace velmora::scripting {

using LuaClock = std::chrono::steady_clock;

// How often the hook looks at the clock: often enough that a loop is stopped
// within microseconds of the limit, seldom enough that the look costs nothing
// a page would show.
inline constexpr int kCheckEvery = 1000;

// What the binding keeps of a state's limit (in its StateData).
struct TimeLimit {
  bool active = false;
  bool passed = false;
  LuaClock::duration limit{};
  LuaClock::time_point started{};
  // The time of the host calls that ran no Lua of the state's; a host call
  // inside which the hook saw Lua run (a metamethod the host's reading
  // called) counts in full.
  LuaClock::duration in_host{};
  LuaClock::time_point host_entered{};
  int host_depth = 0;
  bool lua_in_host = false;
  // The run's message past the limit; made before the run, so that the hook
  // allocates nothing of the host's and cannot throw. Where the script was
  // when it was first stopped, and its traceback then, as Lua writes them;
  // emptied by limit_lua_time, read only once the limit has passed.
  std::string message;
  char where[96];
  char traceback[512];

  void enter_host() noexcept {
    if (!active || host_depth++ != 0) return;
    host_entered = LuaClock::now();
    lua_in_host = false;
  }
  void leave_host() noexcept {
    if (!active || --host_depth != 0) return;
    if (!lua_in_host) in_host += LuaClock::now() - host_entered;
  }
};

// From now on, Lua that runs in the state for longer than `limit` (outside
// host functions) fails, and so does every instruction after. Call it on a
// state of newstate, once, with nothing of the script's running; on any other
// state it does nothing. It lasts until the state is closed.
void limit_lua_time(LuaState L, LuaClock::duration limit, std::string message);

struct TimeLimitFailure {
  std::string message;    // "[string \"...\"]:3: " and the message
  std::string traceback;  // "\nstack traceback:\n\t..."
};

// The failure of a state past its limit; nothing while the limit has not
// passed. Whatever the script made of the error since (caught it, replaced it,
// ran out of memory), this is the run's.
std::optional<TimeLimitFailure> lua_time_failure(LuaState L);

}  // namespace velmora::scripting
