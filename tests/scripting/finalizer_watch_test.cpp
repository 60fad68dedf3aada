#include "scripting/finalizer_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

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
// as a script's state is made.
struct WatchedState {
  WatchedState() : state(make_state(plain_allocate, nullptr)), L(state.get()) {
    openlibs(L);
    registerhostfunction(L, "host", [] { return 1; });
    release_host_functions_together(L);
  }
  bool run(const char* chunk) { return luaL_dostring(L, chunk) == 0; }

  UniqueState state;
  LuaState L;
};

// The chunk's one result, or its error, as text.
std::string outcome(lua_State* L, const std::string& chunk) {
  int top = lua_gettop(L);
  bool ran = luaL_loadstring(L, chunk.c_str()) == 0 && lua_pcall(L, 0, 1, 0) == 0;
  const char* text = lua_tostring(L, -1);
  std::string result = std::string(ran ? "" : "failed: ") + (text != nullptr ? text : "(no text)");
  lua_settop(L, top);
  return result;
}

// A call of any of the watched functions, however the script reaches it,
// counts in its own state only; nothing else does.
TEST(FinalizerWatch, EveryCallThatCouldMakeOrRetagAUserdataCountsInItsOwnStateOnly) {
  const struct {
    const char* chunk;
    bool unchanged;
  } cases[] = {
      {"local t = setmetatable({}, {__gc = print})", true},
      {"local s = ('x'):rep(100) .. 'y'; local f = function() return s end", true},
      {"local i = debug.getinfo(newproxy); local n, u = debug.getupvalue(newproxy, 1); local e = debug.getfenv(io.open)",
       true},
      {"io.open = tostring; io.open('x')", true},  // what stands there now makes nothing
      {"local p = newproxy(false)", false},
      {"local p = newproxy(true)", false},
      {"local f = io.tmpfile()", false},
      {"debug.setmetatable(1, nil)", false},  // any call counts, whatever it is given
      {"debug.setmetatable(io.stdout, getmetatable(io.stdout))", false},
      {"debug.setfenv(io.stdout, debug.getfenv(io.stdout))", false},
      // Copied, reached through the loaded modules, or called from C.
      {"local make = newproxy; newproxy = nil; make()", false},
      {"package.loaded.io.tmpfile()", false},
      {"pcall(newproxy, true)", false},
      {"local c = coroutine.wrap(function() return newproxy(false) end); c()", false},
      {"xpcall(io.tmpfile, print)", false},
      {"table.foreach({true}, function(_, v) newproxy(v) end)", false},
      {"loadstring(string.dump(function() return newproxy() end))()", false},
      // With its upvalue replaced, and given what it refuses.
      {"debug.setupvalue(newproxy, 1, {}); local p = newproxy(true)", false},
      {"pcall(newproxy, {}); pcall(io.open); pcall(io.lines, {}); pcall(debug.setfenv)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    WatchedState watched, other;
    FinalizerWatch watch = FinalizerWatch::of(watched.L);
    FinalizerWatch other_watch = FinalizerWatch::of(other.L);
    ASSERT_TRUE(watch.unchanged(watched.L));
    ASSERT_TRUE(watched.run(c.chunk)) << lua_tostring(watched.L, -1);
    EXPECT_EQ(watch.unchanged(watched.L), c.unchanged);
    EXPECT_TRUE(other_watch.unchanged(other.L));
  }
}

// Each watched function, called as a script calls it, gives what the library's
// own gives, errors word for word, and its call counts. Each case calls that
// function alone among the watched ones.
TEST(FinalizerWatch, EachWatchedFunctionBehavesAsTheLibrarysOwnAndCounts) {
  // Every value as text; a userdata by what the io library makes of it.
  const std::string show =
      "local FILE_MT, IO_ENV = debug.getregistry()['FILE*'], debug.getfenv(io.close)\n"
      "local function show(...)\n"
      "  local out = {}\n"
      "  for i = 1, select('#', ...) do\n"
      "    local v = select(i, ...)\n"
      "    local t = type(v)\n"
      "    if t == 'userdata' then\n"
      "      t = t .. ' ' .. tostring(io.type(v)) .. ' ' .. tostring(getmetatable(v) == FILE_MT) ..\n"
      "          ' ' .. tostring(debug.getfenv(v) == IO_ENV)\n"
      "    elseif t ~= 'table' and t ~= 'function' then\n"
      "      t = t .. ' ' .. tostring(v)\n"
      "    end\n"
      "    out[i] = t\n"
      "  end\n"
      "  return table.concat(out, ', ')\n"
      "end\n"
      "local lines = {}\n"
      "local function try(f) lines[#lines + 1] = show(pcall(f)) end\n";
  const struct {
    const char* function;
    std::vector<const char*> calls;  // each the body of a function of its own
    const char* expected;            // a part of what they give
  } cases[] = {
      {"newproxy",
       {"return newproxy()", "return newproxy(false)", "return type(getmetatable(newproxy(true)))",
        "local p = newproxy(true) return getmetatable(newproxy(p)) == getmetatable(p)", "return newproxy({})",
        "return newproxy(io.stdout)", "local make = newproxy return make(1, 2)"},
       "bad argument #1 to 'newproxy' (boolean or proxy expected)"},
      {"io.open",
       {"return io.open()", "return io.open({})", "return io:open('x')", "return io.open('/nonexistent-velmora/x')",
        "return io.open('/dev/null')", "return io.open('/dev/null'):read('*a')", "return io.open('/dev/null'):close()",
        "return io.open('/dev/null', 'z')"},
       "bad argument #1 to 'open' (string expected, got no value)"},
      {"io.lines",
       {"return io.lines('/dev/null')", "return io.lines('/dev/null')()", "return io.lines()",
        "return io.lines('/nonexistent-velmora/x')", "return io.lines({})", "return io.lines(io.stdin)",
        "return io:lines()"},
       "bad argument #1 to 'lines' (/nonexistent-velmora/x: No such file or directory)"},
      {"io.input",
       {"return io.input() == io.stdin", "return io.input('/dev/null')", "return io.read('*a')",
        "return io.input():close()", "return io.input(io.stdin) == io.stdin", "return io.input('/nonexistent-velmora/x')",
        "return io.input({})"},
       "bad argument #1 to 'input' (FILE* expected, got table)"},
      {"io.output",
       {"return io.output() == io.stdout", "return io.output('/dev/null')", "return io.write('x')",
        "return io.output():close()", "return io.output(io.stdout) == io.stdout",
        "return io.output('/nonexistent-velmora/x')", "return io.output({})"},
       "bad argument #1 to 'output' (/nonexistent-velmora/x: No such file or directory)"},
      {"io.tmpfile",
       {"local f = io.tmpfile() f:write('abc') f:seek('set') return f:read('*a'), f:close()",
        "return io.tmpfile('ignored')", "return io.type(io.tmpfile())"},
       "userdata file true true"},
      {"debug.setmetatable",
       {"return debug.setmetatable(io.stdout, getmetatable(io.stdout))", "return debug.setmetatable({}, nil)",
        "return debug.setmetatable(print, nil)", "return debug.setmetatable(1, 5)", "return debug.setmetatable()",
        "return getmetatable(io.stdout) == debug.getregistry()['FILE*']"},
       "bad argument #2 to 'setmetatable' (nil or table expected)"},
      {"debug.setfenv",
       {"return debug.setfenv(io.stdout, debug.getfenv(io.stdout)) == io.stdout",
        "return debug.setfenv(print, debug.getfenv(print)) == print", "return debug.setfenv(io.stdout, 5)",
        "return debug.setfenv(1, {})", "return debug.setfenv()"},
       "'setfenv' cannot change environment of given object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // What a script can read of the function itself, without calling it.
    std::string looks = show + "try(function() local i = debug.getinfo(" + c.function +
                        ", 'Su') return i.what, i.nups, i.short_src end)\n"
                        "try(function() return debug.getupvalue(" +
                        c.function + ", 1) end)\ntry(function() return debug.getfenv(" + c.function +
                        ") == IO_ENV end)\nreturn table.concat(lines, '\\n')";
    std::string calls = show;
    for (const char* call : c.calls) calls += std::string("try(function() ") + call + " end)\n";
    calls += "return table.concat(lines, '\\n')";
    WatchedState watched;
    FinalizerWatch watch = FinalizerWatch::of(watched.L);
    UniqueState plain(luaL_newstate());
    luaL_openlibs(plain.get());
    EXPECT_EQ(outcome(watched.L, looks), outcome(plain.get(), looks));
    EXPECT_TRUE(watch.unchanged(watched.L));
    std::string got = outcome(watched.L, calls);
    EXPECT_EQ(got, outcome(plain.get(), calls));
    EXPECT_NE(got.find(c.expected), std::string::npos) << got;
    EXPECT_FALSE(watch.unchanged(watched.L));
  }
}

// Every C function a script of the state can reach: through the registry, the
// globals, the metatables of every type, and from each value on through its
// table entries, metatable, environment and upvalues.
class Reach {
 public:
  explicit Reach(lua_State* L) : L(L) {
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    take();
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    take();
    lua_pushthread(L);
    take();
    lua_pushnil(L);
    lua_pushboolean(L, 0);
    lua_pushlightuserdata(L, this);
    lua_pushnumber(L, 0);
    lua_pushliteral(L, "");
    for (int i = 0; i < 5; ++i) {
      if (lua_getmetatable(L, -1)) take();
      lua_pop(L, 1);
    }
  }
  const std::set<lua_CFunction>& functions() const { return functions_; }

 private:
  // The value on top, and all it leads to; popped.
  void take() {
    ASSERT_TRUE(lua_checkstack(L, 8));
    int at = lua_gettop(L);
    int type = lua_type(L, at);
    bool object = type == LUA_TTABLE || type == LUA_TFUNCTION || type == LUA_TUSERDATA || type == LUA_TTHREAD;
    if (object && seen_.insert(lua_topointer(L, at)).second) {
      if (lua_getmetatable(L, at)) take();
      if (type == LUA_TTABLE) {
        lua_pushnil(L);
        while (lua_next(L, at) != 0) {
          take();
          lua_pushvalue(L, -1);
          take();
        }
      } else {
        lua_getfenv(L, at);
        take();
      }
      if (type == LUA_TFUNCTION) {
        if (lua_iscfunction(L, at)) functions_.insert(lua_tocfunction(L, at));
        for (int n = 1; lua_getupvalue(L, at, n) != nullptr; ++n) take();
      }
    }
    lua_settop(L, at - 1);
  }

  lua_State* L;
  std::set<const void*> seen_;
  std::set<lua_CFunction> functions_;
};

// A script cannot get at the library's own functions behind the stand-ins
// (through debug.getupvalue, the registry, the loaded modules or anything
// else), so no call of them can go uncounted.
TEST(FinalizerWatch, NoScriptCanReachTheLibrarysFunctionsBehindTheStandIns) {
  const char* functions[] = {"newproxy",   "io.open",   "io.lines",           "io.input",
                             "io.output",  "io.tmpfile", "debug.setmetatable", "debug.setfenv"};
  UniqueState plain(luaL_newstate());
  luaL_openlibs(plain.get());
  WatchedState watched;
  FinalizerWatch watch = FinalizerWatch::of(watched.L);
  Reach reach(watched.L);
  for (const char* function : functions) {
    SCOPED_TRACE(function);
    std::string get = std::string("return ") + function;
    ASSERT_EQ(luaL_dostring(plain.get(), get.c_str()), 0);
    ASSERT_EQ(luaL_dostring(watched.L, get.c_str()), 0);
    lua_CFunction original = lua_tocfunction(plain.get(), -1);
    lua_CFunction stand_in = lua_tocfunction(watched.L, -1);
    ASSERT_NE(original, nullptr);
    EXPECT_NE(stand_in, original);
    EXPECT_EQ(reach.functions().count(stand_in), 1u);
    EXPECT_EQ(reach.functions().count(original), 0u);
    lua_settop(plain.get(), 0);
    lua_settop(watched.L, 0);
  }
  // What the walk must find to count: the io library's own close function,
  // found only in the environment of the files and of the io functions.
  ASSERT_EQ(luaL_dostring(plain.get(), "return debug.getfenv(io.open).__close"), 0);
  EXPECT_EQ(reach.functions().count(lua_tocfunction(plain.get(), -1)), 1u);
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

// A state the watch cannot vouch for is never taken as unchanged: one that
// newstate did not make, or one without the libraries where they are looked for.
TEST(FinalizerWatch, VouchesForNothingInAStateItCannotWatch) {
  UniqueState foreign(luaL_newstate());
  luaL_openlibs(foreign.get());
  EXPECT_FALSE(FinalizerWatch::of(foreign.get()).unchanged(foreign.get()));
  WatchedState watched;
  ASSERT_TRUE(watched.run("debug = nil"));
  EXPECT_FALSE(FinalizerWatch::of(watched.L).unchanged(watched.L));
}

}  // namespace
}  // namespace velmora::scripting
