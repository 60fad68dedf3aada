#include "scripting/host_function.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "scripting/lua_fixture.h"
#include "support/temp_env.h"

namespace velmora::scripting {
namespace {

using HostFunctionTest = LuaTest;

// Sets the global `name` of L to a host function that counts its runs and holds
// a Probe as its only owner, so that its release counts in `destroyed`.
void set_counting_function(LuaState L, const char* name, int* runs, int* destroyed) {
  auto probe = std::make_shared<Probe>(destroyed);
  pushhostfunction(L, name, [probe, runs](LuaState) {
    ++*runs;
    return 0;
  });
  setglobal(L, name);
}

TEST_F(HostFunctionTest, TypedArgumentsThatDoNotFitRaiseLuasArgumentError) {
  // Shared by all the functions and still zero at the end: arguments are checked before the body
  // is entered.
  int runs = 0;
  registerhostfunction(L, "two", [&](std::string, std::string) { ++runs; });
  registerhostfunction(L, "one", [&](const std::string&) { ++runs; });
  registerhostfunction(L, "count", [&](int) { ++runs; });
  registerhostfunction(L, "wide", [&](lua_Integer) { ++runs; });
  registerhostfunction(L, "second", [&](std::string, int) { ++runs; });
  // An int ends at 2147483647 and -2147483648, so 3000000000 and -2147483649 are refused instead
  // of wrapped. A numeric string such as '1e10' is converted first and then held to the same
  // range. In a method call the object is the first argument, which is why Lua speaks of a bad
  // self there.
  struct Case {
    const char* call;
    const char* message;
  } cases[] = {
      {"two('a')", "bad argument #2 to 'two' (string expected, got no value)"},
      {"one(nil)", "bad argument #1 to 'one' (string expected, got nil)"},
      {"one({})", "bad argument #1 to 'one' (string expected, got table)"},
      {"two(true, 'b')", "bad argument #1 to 'two' (string expected, got boolean)"},
      {"count('many')", "bad argument #1 to 'count' (number expected, got string)"},
      {"local t = {m = one}; t:m()", "calling 'm' on bad self (string expected, got table)"},
      // A number that does not fit the integer it would be read into.
      {"count(3000000000)", "bad argument #1 to 'count' (number has no integer representation)"},
      {"count(-2147483649)", "bad argument #1 to 'count' (number has no integer representation)"},
      {"count(0/0)", "bad argument #1 to 'count' (number has no integer representation)"},
      {"count(math.huge)", "bad argument #1 to 'count' (number has no integer representation)"},
      {"count('1e10')", "bad argument #1 to 'count' (number has no integer representation)"},
      {"second('a', 2^40)", "bad argument #2 to 'second' (number has no integer representation)"},
      {"wide(2^63)", "bad argument #1 to 'wide' (number has no integer representation)"},
      {"wide(-math.huge)", "bad argument #1 to 'wide' (number has no integer representation)"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.call);
    EXPECT_EQ(o.status, LUA_ERRRUN) << c.call;
    // Lua's own form: the caller's position, then the message.
    EXPECT_EQ(o.message, std::string("[string \"") + c.call + "\"]:1: " + c.message);
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(HostFunctionTest, TypedArgumentsConvertAndExtraOnesAreIgnored) {
  std::vector<std::string> seen;
  registerhostfunction(L, "join", [&](const std::string& a, const std::string& b) {
    seen.push_back(a + "|" + b);
    return a + b;
  });
  registerhostfunction(L, "twice", [](int n) { return 2 * n; });
  registerhostfunction(L, "wide", [](lua_Integer n) { return std::to_string(n); });
  registerhostfunction(L, "nothing", [] {});
  ok("assert(join(5, 'x', 'ignored', {}) == '5x')");
  ok("assert(join('a\\0b', 1.5) == 'a\\0b1.5')");  // zero bytes pass both ways
  ok("assert(twice('21') == 42)");
  // The fraction is dropped: 1073741823.5 is read as 1073741823, and twice that is 2147483646. The
  // second call lands exactly on the lowest int, so neither product overflows.
  ok("assert(twice(1073741823.5) == 2147483646 and twice(-1073741824) == -2147483648)");
  // -2^63 is the lowest lua_Integer and a double holds it exactly, so it fits, while 2^63 in the
  // test above does not.
  ok("assert(wide(3000000000) == '3000000000' and wide(-2^63) == '-9223372036854775808')");
  // A function returning void gives one nil, not an empty result list.
  ok("assert(select('#', nothing()) == 1 and nothing() == nil)");
  // The length 7 is given because the literal would otherwise end at its zero byte.
  EXPECT_EQ(seen, (std::vector<std::string>{"5|x", std::string("a\0b|1.5", 7)}));
  EXPECT_EQ(gettop(L), 0);
}

TEST_F(HostFunctionTest, AnExceptionArrivesInLuaAsAnErrorWithItsText) {
  registerhostfunction(L, "typed", [](std::string s) -> std::string { throw std::runtime_error("typed " + s); });
  pushhostfunction(L, "raw", [](LuaState S) -> int {
    // This string is on top of the stack when the exception leaves, and must not be mistaken for
    // the error value.
    pushstring(S, "pushed before the failure");
    throw std::invalid_argument("raw failed");
  });
  setglobal(L, "raw");
  ok("local ok, e = pcall(typed, 'boom'); assert(not ok and e == 'typed boom', e)");
  ok("local ok, e = pcall(raw); assert(not ok and e == 'raw failed', e)");
  ok("assert(select(2, pcall(raw)) == 'raw failed')");  // the state goes on

  // The text function is set without naming a state, so it is taken back before the checks;
  // otherwise later tests could see the "user error" form.
  set_exception_text([](const std::exception& e) { return "user error (" + std::string(e.what()) + ")"; });
  Outcome o = run("typed('x')");
  set_exception_text(nullptr);
  EXPECT_EQ(o.message, "user error (typed x)");
}

TEST_F(HostFunctionTest, ALuaErrorInsideAHostFunctionUnwindsItsFrames) {
  int destroyed = 0;
  pushhostfunction(L, "reads", [&](LuaState S) {
    // The Lua error raised below must run this destructor on its way out. A plain longjmp would
    // skip it and leave destroyed at 0.
    Probe local(&destroyed);
    lua_gettable(S, 1);  // key at 2; the table's __index raises
    return 1;
  });
  setglobal(L, "reads");
  Outcome o = run("reads(setmetatable({}, {__index = function() error('no such key', 0) end}), 'k')");
  EXPECT_EQ(o.status, LUA_ERRRUN);
  EXPECT_EQ(o.message, "no such key");
  EXPECT_EQ(destroyed, 1);
}

TEST_F(HostFunctionTest, AHostFunctionIsReleasedOnceWhenCollectedOrAtClose) {
  int collected = 0, kept = 0;
  auto holding = [](int* counter) {
    // The callable may be copied on its way into Lua. The copies share one Probe, so the counter
    // rises once, when the last of them goes.
    auto probe = std::make_shared<Probe>(counter);
    return [probe](LuaState) { return 0; };
  };
  pushhostfunction(L, "dropped", holding(&collected));
  setglobal(L, "dropped");
  pushhostfunction(L, "kept", holding(&kept));
  setglobal(L, "kept");
  // Lua 5.1 runs a userdata's finalizer at the end of one full collection and frees its memory
  // only in a later one, hence the two calls.
  ok("dropped(); dropped = nil; collectgarbage(); collectgarbage()");
  EXPECT_EQ(collected, 1);
  EXPECT_EQ(kept, 0);
  close_state();
  EXPECT_EQ(collected, 1);
  EXPECT_EQ(kept, 1);
}

// Released together at the close, the blocks are no longer finalized one by
// one: a finalizer that runs after where theirs would have (its userdata is
// older than theirs, newer than the first function) still finds them
// callable, and every function is released once.
TEST_F(HostFunctionTest, FunctionsReleasedTogetherStayCallableUntilTheClosesEnd) {
  int destroyed = 0, late_calls = 0;
  auto holding = [&destroyed](int* calls) {
    auto probe = std::make_shared<Probe>(&destroyed);
    return [probe, calls](LuaState) {
      ++*calls;
      return 0;
    };
  };
  int first_calls = 0;
  pushhostfunction(L, "first", holding(&first_calls));
  setglobal(L, "first");
  // At the close Lua 5.1 finalizes the newest userdata first, so the order would be late, older,
  // first. When this finalizer calls late, late's own turn would already be over.
  ok("older = newproxy(true); getmetatable(older).__gc = function() pcall(late) end");
  pushhostfunction(L, "late", holding(&late_calls));
  setglobal(L, "late");
  release_host_functions_together(L);
  ok("late()");
  close_state();
  // One call comes from the script line above, the other from older's finalizer during the close.
  // The pcall there would hide a failure, so this count is what shows that the call worked.
  EXPECT_EQ(late_calls, 2);
  EXPECT_EQ(destroyed, 2);
}

// What a script sees of the shared metatable at the close is what it always
// saw, and a "__gc" of its own, put there before or during the close, runs for
// every block; the functions are released once all the same.
TEST_F(HostFunctionTest, AtTheCloseAScriptSeesAndKeepsItsOwnFinalizers) {
  // In the first case the finalizer notes the type of "__gc" and then the result of f(), giving
  // "function called ". The other two compare u with f because note shares the metatable, so their
  // finalizer runs for its block as well.
  struct Case {
    const char* chunk;
    const char* seen;  // what the script's finalizers left in `seen`
  } cases[] = {
      {"keep = newproxy(true)\n"
       "getmetatable(keep).__gc = function() note(type(getmetatable(f).__gc)); note(f()) end",
       "function called "},
      {"getmetatable(f).__gc = function(u) if u == f then note('own') end end", "own "},
      {"keep = newproxy(true)\n"
       "getmetatable(keep).__gc = function()\n"
       "  getmetatable(f).__gc = function(u) if u == f then note('late') end end\n"
       "end",
       "late "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    // Closing uses up a state, so each case makes its own, and L has to follow state_.
    state_ = make_state();
    L = state_.get();
    openlibs(L);
    int destroyed = 0;
    // The finalizers write here while the state closes, so the string has to outlive close_state.
    std::string seen;
    // Both functions hold this one probe, so destroyed reaches 1 only after both have been
    // released.
    auto probe = std::make_shared<Probe>(&destroyed);
    pushhostfunction(L, "note", [probe, &seen](LuaState S) {
      seen += tostring(S, 1) + " ";
      return 0;
    });
    setglobal(L, "note");
    pushhostfunction(L, "f", [probe](LuaState S) {
      pushstring(S, "called");
      return 1;
    });
    setglobal(L, "f");
    probe.reset();
    release_host_functions_together(L);
    ok(c.chunk);
    close_state();
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(destroyed, 1);
  }
}

TEST_F(HostFunctionTest, AHostFunctionStaysAliveThroughItsOwnCall) {
  int destroyed = 0;
  auto probe = std::make_shared<Probe>(&destroyed);
  std::string payload = "still here";
  // The -1 would remain if the function never ran, so a missing call cannot pass for a count of 0.
  int destroyed_during_call = -1;
  pushhostfunction(L, "f", [probe, payload, &destroyed, &destroyed_during_call](LuaState S) {
    // Drop the only reference Lua has and collect: the userdata goes now.
    pushnil(S);
    setglobal(S, "f");
    gc(S, GCCONTROL::GCCOLLECT, 0);
    destroyed_during_call = destroyed;
    // payload is a capture of the running function. Had the collection destroyed the callable,
    // this would read freed memory.
    pushstring(S, payload);
    return 1;
  });
  setglobal(L, "f");
  probe.reset();
  ok("assert(f() == 'still here')");
  EXPECT_EQ(destroyed_during_call, 0);
  // The collection in the call ran "__gc", so only the call held the function.
  EXPECT_EQ(destroyed, 1);
}

TEST_F(HostFunctionTest, OnlyRealHostFunctionsAreCalledOrReleased) {
  int runs = 0, destroyed = 0;
  set_counting_function(L, "f", &runs, &destroyed);
  const char* refused[] = {
      // A userdata that only wears the metatable.
      "local u = newproxy(); debug.setmetatable(u, getmetatable(f)); u()",
      // One of a host function's own size.
      "debug.setmetatable(io.stdout, getmetatable(f)); io.stdout()",
      "getmetatable(f).__call(5)",
      "getmetatable(f).__call(newproxy())",
  };
  for (const char* chunk : refused) {
    Outcome o = run(chunk);
    EXPECT_EQ(o.status, LUA_ERRRUN) << chunk;
    EXPECT_NE(o.message.find("position 1 holds no host function"), std::string::npos) << o.message;
  }
  // "__gc" by hand looks at its first argument only, and releases once.
  ok("local gc = getmetatable(f).__gc; gc(5, f); gc(newproxy(), f); gc(io.stdout)");
  ok("f()");
  EXPECT_EQ(destroyed, 0);
  ok("local gc = getmetatable(f).__gc; gc(f, 'extra'); gc(f)");
  EXPECT_EQ(destroyed, 1);
  Outcome o = run("f()");
  EXPECT_NE(o.message.find("position 1 holds no host function"), std::string::npos) << o.message;
  EXPECT_EQ(runs, 1);
  close_state();
  EXPECT_EQ(destroyed, 1);
}

TEST_F(HostFunctionTest, AHostFunctionStrippedOfItsMetatableIsNeverImpersonated) {
  velmora::testing::TempEnv env;  // the io files below are made in its folder
  int destroyed = 0, runs = 0;
  set_counting_function(L, "stripped", &runs, &destroyed);
  pushhostfunction(L, "g", [](LuaState) { return 0; });
  setglobal(L, "g");
  // Its block goes without "__gc"; io files are userdata of a block's size,
  // and one of them is likely made where the block was.
  Outcome o = run(
      "local mt = getmetatable(g)\n"
      "debug.setmetatable(stripped, nil); stripped = nil; collectgarbage(); collectgarbage()\n"
      "for i = 1, 20 do\n"
      "  local file = io.open('file' .. i, 'w')\n"
      "  local own = debug.getmetatable(file)\n"
      "  debug.setmetatable(file, mt)\n"
      "  local ok, e = pcall(file)\n"
      "  debug.setmetatable(file, own); file:close()\n"
      "  assert(not ok and e:find('position 1 holds no host function', 1, true), e)\n"
      "end\n");
  EXPECT_EQ(o.status, 0) << o.message;
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(destroyed, 0);
  close_state();  // the closing state still releases it
  EXPECT_EQ(destroyed, 1);
}

// The host keeps its list of functions out of the scripts' reach: whatever a
// script puts in the registry, or calls there by hand, a host function is found
// or refused, and each is released once when the state closes.
TEST_F(HostFunctionTest, NothingInTheRegistryStandsInForTheHostsBookkeeping) {
  const struct {
    const char* rewrite;  // of each registry entry k, v
    const char* called;   // what calling f then gives ("" when it runs)
  } cases[] = {
      {"if type(v) == 'userdata' then reg[k] = io.stdout end", ""},
      {"if type(v) == 'userdata' then reg[k] = newproxy(true) end", ""},
      {"if type(v) == 'userdata' then reg[k] = f end", ""},
      {"if type(k) == 'userdata' then reg[k] = 42 end", ""},
      {"if type(k) ~= 'string' then reg[k] = nil end", ""},
      {"if type(v) == 'userdata' and getmetatable(v) then getmetatable(v).__gc(v) end", ""},
      {"if k == 'TharnImportedFunction' then reg[k] = getmetatable(io.stdout) end", "position 1 holds no host function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rewrite);
    state_ = make_state();
    L = state_.get();
    openlibs(L);
    int destroyed = 0, runs = 0;
    set_counting_function(L, "f", &runs, &destroyed);
    release_host_functions_together(L);
    ok(std::string("local reg = debug.getregistry()\n"
                   "local entries = {}\n"
                   "for k, v in pairs(reg) do entries[k] = v end\n"
                   "for k, v in pairs(entries) do ") +
       c.rewrite + " end\ncollectgarbage()");
    Outcome o = run("f()");
    EXPECT_EQ(o.status, *c.called == 0 ? 0 : LUA_ERRRUN);
    EXPECT_NE(o.message.find(c.called), std::string::npos) << o.message;
    EXPECT_EQ(runs, *c.called == 0 ? 1 : 0);
    close_state();
    EXPECT_EQ(destroyed, 1);
  }
}

// Only a state of the binding's own has the bookkeeping host functions need.
TEST(HostFunctionOwnState, AStateMadeElsewhereTakesNoHostFunction) {
  lua_State* foreign = luaL_newstate();
  ASSERT_NE(foreign, nullptr);
  EXPECT_THROW(pushhostfunction(foreign, "f", [](LuaState) { return 0; }), ScriptingError);
  EXPECT_EQ(lua_gettop(foreign), 0);
  lua_close(foreign);
}

TEST_F(HostFunctionTest, ARawCountMustNameValuesOnItsOwnStack) {
  auto returning = [&](const char* name, int count, int pushed) {
    // The function pushes 10, 11 and so on, then claims count results whatever is really there.
    pushhostfunction(L, name, [count, pushed](LuaState S) {
      for (int i = 0; i < pushed; ++i) pushinteger(S, i + 10);
      return count;
    });
    setglobal(L, name);
  };
  // Called without arguments, it has one value for three results and fails. With two arguments the
  // stack holds 'a', 'b' and 10, which is enough.
  returning("too_many", 3, 1);
  returning("negative_empty", -1, 0);
  // Any negative count means failure with the top value as the error, here the 10 that was pushed.
  // With an empty stack a fixed message takes its place.
  returning("negative", -5, 1);
  pushhostfunction(L, "echo", [](LuaState S) { return gettop(S); });
  setglobal(L, "echo");
  struct Case {
    const char* chunk;
    const char* message;
  } cases[] = {
      {"too_many()", "host function gave 3 results but only 1 values are on its stack"},
      {"too_many('a', 'b')", ""},  // its own arguments may be among its results
      {"negative_empty()", "host function failed without an error value"},
      {"negative()", "10"},
      {"local a, b, c = echo(1, 'two'); assert(a == 1 and b == 'two' and c == nil)", ""},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.chunk);
    // An empty message marks a case that succeeds. The search on the next line then finds it at
    // once, so it checks nothing more.
    EXPECT_EQ(o.status, *c.message == 0 ? 0 : LUA_ERRRUN) << c.chunk;
    EXPECT_NE(o.message.find(c.message), std::string::npos) << c.chunk << ": " << o.message;
  }
}

TEST_F(HostFunctionTest, AllHostFunctionsOfAStateShareOneMetatable) {
  // The functions are left in slots 1 to 10, which puts the registry's metatable in slot 11.
  for (int i = 0; i < 10; ++i) pushhostfunction(L, "f", [](LuaState) { return 0; });
  getfield(L, LUA_REGISTRYINDEX, kImportedFunctionMetatable);
  ASSERT_TRUE(istable(L, -1));
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(getmetatable(L, i));
    EXPECT_TRUE(rawequal(L, -1, -2));
    pop(L, 1);
  }
  EXPECT_EQ(gettop(L), 11);
}

// States are filled ahead on another thread than the one that runs them.
TEST_F(HostFunctionTest, AStateFilledOnOneThreadIsCalledAndReleasedOnAnother) {
  std::thread::id released_on;
  struct Watch {
    std::thread::id* released_on;
    ~Watch() { *released_on = std::this_thread::get_id(); }
  };
  std::thread filler([&] {
    // The temporary Watch is destroyed on the filler thread and writes that thread's id. The
    // release at the close has to overwrite it for the check to hold.
    auto watch = std::make_shared<Watch>(Watch{&released_on});
    pushhostfunction(L, "f", [watch](LuaState S) {
      pushstring(S, "called");
      return 1;
    });
    setglobal(L, "f");
  });
  // A Lua state must not be used by two threads at once. The join ends the filler's use before
  // this thread begins.
  filler.join();
  ok("assert(f() == 'called')");
  close_state();
  EXPECT_EQ(released_on, std::this_thread::get_id());
}

TEST_F(HostFunctionTest, NewcfunctionGivesAPlainCFunctionUntilFreed) {
  lua_CFunction fn = newcfunction([](LuaState S) {
    if (gettop(S) == 0) throw std::runtime_error("wants an argument");
    pushstring(S, tostring(S, 1) + "!");
    return 1;
  });
  register_(L, "shout", fn);
  ok("assert(shout('hi') == 'hi!')");
  ok("local ok, e = pcall(shout); assert(not ok and e == 'wants an argument', e)");
  // The global shout still holds the C function pointer, so it must stay callable and answer with
  // an error of its own.
  freecfunction(fn);
  Outcome o = run("shout('again')");
  EXPECT_EQ(o.message, "released C function called");
}

}  // namespace
}  // namespace velmora::scripting
