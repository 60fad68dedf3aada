#include "scripting/finalizer_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "scripting/host_function.h"
#include "scripting/lua_api.h"

namespace velmora::scripting {
namespace {

void* plain_allocate(void*, void* block, std::size_t, std::size_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

// A state with the libraries open, a host function and the host's close marker,
// as a script's state is made; its allocator data tells it from the others.
struct WatchedState {
  WatchedState() : state(make_state(plain_allocate, &tag)), L(state.get()) {
    openlibs(L);
    registerhostfunction(L, "host", [] { return 1; });
    release_host_functions_together(L);
  }
  bool run(const char* chunk) { return luaL_dostring(L, chunk) == 0; }

  char tag = 0;
  UniqueState state;
  LuaState L;
};

// A userdata made, or given a metatable or an environment, counts in its own
// state's watch only; nothing else does.
TEST(UserdataWatch, CountsWhatCouldLeaveAFinalizerInItsOwnStateOnly) {
  ASSERT_TRUE(userdata_changes_seen());
  const struct {
    const char* chunk;
    bool counted;
  } cases[] = {
      {"local t = setmetatable({}, {__gc = print})", false},
      {"local s = ('x'):rep(100) .. 'y'; local f = function() return s end", false},
      {"debug.setmetatable(1, nil)", false},
      {"local p = newproxy(false)", true},
      {"local p = newproxy(true)", true},
      {"local f = io.tmpfile()", true},
      {"debug.setmetatable(io.stdout, getmetatable(io.stdout))", true},
      {"debug.setfenv(io.stdout, debug.getfenv(io.stdout))", true},
      {"local c = coroutine.wrap(function() return newproxy(false) end); c()", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    WatchedState watched, other;
    UserdataWatch outer(&other.tag);
    UserdataWatch watch(&watched.tag);
    ASSERT_TRUE(watched.run(c.chunk));
    EXPECT_EQ(watch.changes() > 0, c.counted);
    EXPECT_EQ(outer.changes(), 0u);
  }
}

// Every finalizer the state's own userdata had when it was made is watched,
// however a script reaches it.
TEST(FinalizerWatch, SeesEveryChangeOfTheFinalizersAStateWasMadeWith) {
  const struct {
    const char* chunk;
    bool unchanged;
    const char* restore = nullptr;  // so that the state still releases what it holds
  } cases[] = {
      {"local x = 1", true},
      {"getmetatable(io.stdout).__index = {}", true},
      {"getmetatable(io.stdout).__gc = function() end", false},
      {"debug.getfenv(io.stdout).__close = print", false},
      {"getmetatable(host).__gc = function() end", false},
      {"getmetatable(host).__gc = nil", false},
      {"io.stdout = nil; io = nil", true},
      // The keeper's and the marker's metatables, and the watch's own table.
      {"saved = {}\n"
       "for k, v in pairs(debug.getregistry()) do\n"
       "  if type(k) == 'userdata' and type(v) == 'userdata' then saved[v] = getmetatable(v).__gc; getmetatable(v).__gc = nil end\n"
       "end",
       false, "for v, gc in pairs(saved) do getmetatable(v).__gc = gc end"},
      {"for k, v in pairs(debug.getregistry()) do\n"
       "  if type(k) == 'userdata' and type(v) == 'table' and v[4] then v[4] = {} end\n"
       "end",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    WatchedState watched;
    FinalizerWatch watch = FinalizerWatch::of(watched.L);
    EXPECT_TRUE(watch.unchanged(watched.L));
    ASSERT_TRUE(watched.run(c.chunk));
    EXPECT_EQ(watch.unchanged(watched.L), c.unchanged);
    if (c.restore) {
      ASSERT_TRUE(watched.run(c.restore));
      EXPECT_TRUE(watch.unchanged(watched.L));
    }
  }
}

}  // namespace
}  // namespace velmora::scripting
