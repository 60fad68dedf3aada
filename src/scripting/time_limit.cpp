#include "scripting/time_limit.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include "scripting/state_data.h"

namespace velmora::scripting {

namespace {

// How many levels the traceback shows, as debug.traceback shows first.
constexpr int kTracebackLevels = 12;

// Appends to a zero-terminated buffer, cutting what does not fit.
template <std::size_t N, typename... A>
void append(char (&buffer)[N], const char* format, A... args) {
  std::size_t used = std::char_traits<char>::length(buffer);
  if (used + 1 < N) std::snprintf(buffer + used, N - used, format, args...);
}

// The thread's stack as debug.traceback writes it, without allocating.
void note_traceback(lua_State* L, TimeLimit& time) {
  append(time.traceback, "\nstack traceback:");
  lua_Debug ar;
  int level = 0;
  for (; level < kTracebackLevels && lua_getstack(L, level, &ar) != 0; ++level) {
    lua_getinfo(L, "Snl", &ar);
    append(time.traceback, "\n\t%s:", ar.short_src);
    if (ar.currentline > 0) append(time.traceback, "%d:", ar.currentline);
    if (*ar.namewhat != '\0')
      append(time.traceback, " in function '%s'", ar.name);
    else if (*ar.what == 'm')
      append(time.traceback, " in main chunk");
    else if (*ar.what == 'C' || *ar.what == 't')
      append(time.traceback, " ?");
    else
      append(time.traceback, " in function <%s:%d>", ar.short_src, ar.linedefined);
  }
  if (lua_getstack(L, level, &ar) != 0) append(time.traceback, "\n\t...");
}

// Lua's C entry; it raises only through Lua's own failure of an allocation.
void check_time(lua_State* L, lua_Debug* ar) {
  StateData* data = state_data(L);
  if (data == nullptr || !data->time.active) return;
  TimeLimit& time = data->time;
  if (!time.passed) {
    if (time.host_depth > 0) time.lua_in_host = true;
    if (LuaClock::now() - time.started - time.in_host <= time.limit) return;
    time.passed = true;
    if (lua_getinfo(L, "Sl", ar) != 0 && ar->currentline > 0)
      std::snprintf(time.where, sizeof time.where, "%s:%d: ", ar->short_src, ar->currentline);
    note_traceback(L, time);
  }
  // From here on every instruction of this thread comes back here; a thread
  // still counting to kCheckEvery comes at its next look.
  if (lua_gethookcount(L) != 1) lua_sethook(L, check_time, LUA_MASKCOUNT, 1);
  // A finalizer that a collection step runs first may take the failure and
  // catch it; the next table then fails.
  for (;;) {
    data->fail_next_growth = true;
    lua_createtable(L, 0, 0);
    lua_pop(L, 1);
  }
}

}  // namespace

void limit_lua_time(LuaState L, LuaClock::duration limit, std::string message) {
  StateData* data = state_data(L);
  if (data == nullptr) return;
  TimeLimit& time = data->time;
  time.limit = limit;
  time.message = std::move(message);
  time.where[0] = '\0';
  time.traceback[0] = '\0';
  time.started = LuaClock::now();
  time.active = true;
  // Coroutines made from now on take the hook with them (lua_newthread).
  lua_sethook(L, check_time, LUA_MASKCOUNT, kCheckEvery);
}

std::optional<TimeLimitFailure> lua_time_failure(LuaState L) {
  StateData* data = state_data(L);
  if (data == nullptr || !data->time.passed) return std::nullopt;
  return TimeLimitFailure{data->time.where + data->time.message, data->time.traceback};
}

}  // namespace velmora::scripting
