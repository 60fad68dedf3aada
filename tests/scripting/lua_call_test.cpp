/*
 * Checks how calls into Lua report their results and failures to the host: as a status from pcall,
 * as a typed value from callfunc, or as an exception from callproc, callfunc, protect and
 * getglobaldotted. The fixture defines small Lua functions that return, fail or do nothing, and
 * the tests call them by name. Most checks come in pairs, first the exact message and then the
 * stack height, since a failure that left stray values behind would shift the slots of whatever
 * runs next.
 */
#include "scripting/lua_call.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "scripting/host_function.h"
#include "scripting/lua_fixture.h"

namespace velmora::scripting {
namespace {

class LuaCallTest : public LuaTest {
 protected:
  // Runs after the base class has opened the libraries, which the chunk needs for error. The first
  // line of this chunk is part of an expected message below, because Lua names a string chunk
  // after its first line; changing it or moving fail to another line changes that message.
  LuaCallTest() {
    ok("function fail(m) error(m) end\n"
       "function fail_with(v) error(v, 0) end\n"
       "function give(v) return v end\n"
       "function add(a, b) return a + b end\n"
       "function len(s) return #s end\n"
       "function none() end\n"
       "nested = {inner = {value = 7}}\n"
       "word = 'abc'\n");
  }

  // Catches ScriptingError only, so any other exception escapes and fails the test. The fixed text
  // for success keeps a call that did not fail from matching an expected message.
  template <typename F>
  std::string failure_of(F&& f) {
    try {
      f();
    } catch (const ScriptingError& e) {
      return e.what();
    }
    return "(no failure)";
  }
};

TEST_F(LuaCallTest, LoadAndRunFailuresComeBackAsStatusAndMessage) {
  struct Case {
    const char* chunk;
    int load_status;
    int run_status;
    const char* message;
  } cases[] = {
      {"x = = 1", LUA_ERRSYNTAX, 0, "[string \"x = = 1\"]:1: unexpected symbol near '='"},
      {"return 'open", LUA_ERRSYNTAX, 0, "[string \"return 'open\"]:1: unfinished string near '<eof>'"},
      {"error('bad')", 0, LUA_ERRRUN, "[string \"error('bad')\"]:1: bad"},
      {"error('plain', 0)", 0, LUA_ERRRUN, "plain"},
      {"local t = nil; return t.x", 0, LUA_ERRRUN, "attempt to index local 't' (a nil value)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loadstring(L, c.chunk), c.load_status) << c.chunk;
    // A chunk that failed to load left its message where the function would be, so there is
    // nothing to call. On either path exactly one value, the error, remains.
    if (c.load_status == 0) {
      EXPECT_EQ(pcall(L, 0, 0, 0), c.run_status) << c.chunk;
    }
    ASSERT_EQ(gettop(L), 1);
    EXPECT_NE(tostring(L, -1).find(c.message), std::string::npos) << tostring(L, -1);
    pop(L, 1);
  }

  // The handler sees the error value first; one that fails itself is status 5.
  ok("function handler(e) return 'handled: ' .. e end function broken(e) error('again') end");
  // The handler goes on the stack before the chunk, so it sits at index 1, the last argument of
  // pcall; 0 there means no handler.
  getglobal(L, "handler");
  ASSERT_EQ(loadstring(L, "error('x', 0)"), 0);
  EXPECT_EQ(pcall(L, 0, 0, 1), LUA_ERRRUN);
  EXPECT_EQ(tostring(L, -1), "handled: x");
  settop(L, 0);
  getglobal(L, "broken");
  ASSERT_EQ(loadstring(L, "error('x', 0)"), 0);
  EXPECT_EQ(pcall(L, 0, 0, 1), LUA_ERRERR);
  settop(L, 0);
}

TEST_F(LuaCallTest, CallprocTurnsALuaErrorIntoAHostException) {
  callproc(L, "give", "fine");
  EXPECT_EQ(gettop(L), 0);
  EXPECT_EQ(failure_of([&] { callproc(L, "fail", "boom"); }),
            "[string \"function fail(m) error(m) end...\"]:1: boom");
  // Level 0 in fail_with adds no position, so the bare number 42 is the error value, and a number
  // counts as text.
  EXPECT_EQ(failure_of([&] { callproc(L, "fail_with", 42); }), "42");
  EXPECT_NE(failure_of([&] { callproc(L, "no_such_function"); }).find("attempt to call a nil value"),
            std::string::npos);
  EXPECT_EQ(gettop(L), 0);
}

TEST_F(LuaCallTest, AnErrorValueWithoutTextFailsCleanlyAndTheStateStillCloses) {
  int released = 0;
  auto probe = std::make_shared<Probe>(&released);
  registerhostfunction(L, "held", [probe] {});
  // Leaves the copy captured by the host function as the last owner. Without this the local would
  // keep the Probe alive and released would still be 0 after the state closes.
  probe.reset();
  ok("function throws_table() error({}) end function throws_nil() error(nil) end");
  EXPECT_EQ(failure_of([&] { callproc(L, "throws_table"); }), "Lua error value is not text (table)");
  EXPECT_TRUE(istable(L, -1));  // left for the caller to look at
  EXPECT_EQ(failure_of([&] { callfunc<std::string>(L, "throws_nil"); }), "Lua error value is not text (nil)");
  // The table and the nil are both still there: an error value without text stays on the stack,
  // whereas one with text is popped.
  EXPECT_EQ(gettop(L), 2);
  close_state();
  EXPECT_EQ(released, 1);
}

TEST_F(LuaCallTest, CallfuncReadsOneTypedResult) {
  // Lua's own conversions between numbers and text apply in both directions, here and in the next
  // line.
  EXPECT_EQ(callfunc<std::string>(L, "give", 42), "42");
  EXPECT_EQ(callfunc<int>(L, "give", "12"), 12);
  EXPECT_EQ(callfunc<int>(L, "add", 2, 3), 5);
  EXPECT_EQ(callfunc<double>(L, "add", 0.5, 0.25), 0.75);
  EXPECT_EQ(callfunc<int>(L, "len", std::string("a\0b", 3)), 3);
  EXPECT_EQ(callfunc<bool>(L, "give", false), false);
  // The function returns nothing; the missing result reads as nil, which is what Unit accepts.
  EXPECT_EQ(callfunc<Unit>(L, "none"), Unit{});
  EXPECT_EQ(gettop(L), 0);

  struct Case {
    // Held as a function so that it runs in the loop, not while the array is built. The second
    // case replaces the global table with a function, so the cases after it cannot use the table
    // library. 3e9 is beyond a 32-bit int, and 0x1p63 is one more than the largest 64-bit
    // lua_Integer.
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { callfunc<int>(L, "give", std::string("{}")); }, "Incorrect result type (number expected, got string)"},
      {[&] { ok("function table() return {} end"); callfunc<int>(L, "table"); },
       "Incorrect result type (number expected, got table)"},
      {[&] { callfunc<std::string>(L, "none"); }, "Incorrect result type (string expected, got nil)"},
      {[&] { callfunc<bool>(L, "give", 0); }, "Incorrect result type (boolean expected, got number)"},
      {[&] { callfunc<Unit>(L, "give", "x"); }, "Incorrect result type (nil expected, got string)"},
      {[&] { callfunc<int>(L, "give", 3e9); }, "Incorrect result type (number has no integer representation)"},
      {[&] { callfunc<lua_Integer>(L, "give", 0x1p63); },
       "Incorrect result type (number has no integer representation)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(c.call), c.message);
    EXPECT_EQ(gettop(L), 0);  // the result is popped
  }
}

// Whatever a protected sequence fails with comes back to the host, with the
// stack as it was: Lua's errors as a ScriptingError with Lua's message, the
// host's own exceptions as they were thrown.
TEST_F(LuaCallTest, ProtectGivesEveryFailureOfTheSequenceBackToTheHost) {
  struct Case {
    const char* name;
    std::function<void(LuaState)> body;
    const char* message;
    bool from_lua;  // a ScriptingError; else the host's own exception
  } cases[] = {
      {"a Lua error", [](LuaState S) { luaL_error(S, "no %s here", "thing"); }, "no thing here", true},
      {"an error value without text", [](LuaState S) { newtable(S); error(S); }, "Lua error value is not text (table)",
       true},
      {"a failing call inside", [](LuaState S) { callproc(S, "fail_with", "inner"); }, "inner", true},
      {"a host exception", [](LuaState) { throw std::out_of_range("out of range"); }, "out of range", false},
  };
  // A marker below everything else: if protect popped too much or left something behind, the
  // height or this value would change.
  pushstring(L, "kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No stack has height -1, so this value remaining would show that the body never ran.
    int seen_top = -1;
    std::string failure;
    bool from_lua = false;
    try {
      protect(L, [&](LuaState S) {
        seen_top = gettop(S);
        // Still on the sequence's stack when the body fails, so a leak into the caller's stack
        // would show in the height of L.
        pushstring(S, "dropped");
        c.body(S);
      });
    } catch (const std::out_of_range& e) {
      failure = e.what();
    } catch (const ScriptingError& e) {
      failure = e.what();
      from_lua = true;
    }
    EXPECT_EQ(from_lua, c.from_lua);
    EXPECT_EQ(failure, c.message);
    EXPECT_EQ(seen_top, 0);  // a stack of its own
    ASSERT_EQ(gettop(L), 1);
    EXPECT_EQ(tostring(L, 1), "kept");
  }
  // A sequence that succeeds leaves the stack as it was, and its work in place.
  protect(L, [](LuaState S) {
    pushstring(S, "set");
    setglobal(S, "done");
  });
  EXPECT_EQ(gettop(L), 1);
  ok("assert(done == 'set')");
}

// An allocation that fails inside protect is the sequence's error; outside, Lua
// would have ended the process.
TEST(ProtectTest, AnAllocationThatFailsIsAnErrorOfTheSequence) {
  ShortHeap heap;
  UniqueState state = make_state(&ShortHeap::allocate, &heap);
  LuaState L = state.get();
  openlibs(L);
  // Cut off only now, since make_state and openlibs need the heap. Freeing and shrinking still
  // work at 0; any new or growing block fails.
  heap.allowed = 0;
  std::string failure;
  try {
    protect(L, [](LuaState S) {
      pushstring(S, std::string(100000, 'x'));
      setglobal(S, "page");
    });
  } catch (const ScriptingError& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, "not enough memory");
  EXPECT_EQ(gettop(L), 0);
  // The same state is used again with the heap restored, which shows that the failed sequence left
  // it fit for work.
  heap.allowed = static_cast<size_t>(-1);
  protect(L, [](LuaState S) {
    pushstring(S, std::string(100000, 'x'));
    setglobal(S, "page");
  });
  getglobal(L, "page");
  EXPECT_EQ(objlen(L, -1), 100000);
}

TEST_F(LuaCallTest, GetglobaldottedFollowsThePartsBetweenDots) {
  struct Case {
    const char* path;
    const char* same_as;  // a Lua expression for the value expected
  } cases[] = {
      {"string.format", "string.format"},
      {".string..format.", "string.format"},
      {"nested.inner.value", "7"},
      {"word.len", "string.len"},  // strings index through their metatable
      {"no_such_global", "nil"},
      {"string.no_such_field", "nil"},
  };
  // Empty parts are skipped, so ".string..format." is string.format. A missing name in last place
  // gives nil; the failures below show that one before the last is an error.
  for (const Case& c : cases) {
    getglobaldotted(L, c.path);
    push_expr(c.same_as);
    EXPECT_TRUE(rawequal(L, -1, -2)) << c.path;
    // One value from the path and one from the expression.
    EXPECT_EQ(gettop(L), 2) << c.path;
    settop(L, 0);
  }

  // The message names the path only as far as the value that could not be indexed, and gives that
  // value's type: "nested.inner.value.deeper" stops at 'nested.inner.value', a number.
  struct Failure {
    const char* path;
    const char* message;
  } failures[] = {
      {"", "getglobaldotted: the path \"\" is empty"},
      {"...", "getglobaldotted: the path \"...\" is empty"},
      {"no_such_global.x", "getglobaldotted: 'no_such_global' is nil, which cannot be indexed"},
      {"string.format.x", "getglobaldotted: 'string.format' is function, which cannot be indexed"},
      {"nested.inner.value.deeper", "getglobaldotted: 'nested.inner.value' is number, which cannot be indexed"},
  };
  for (const Failure& f : failures) {
    EXPECT_EQ(failure_of([&] { getglobaldotted(L, f.path); }), f.message);
    EXPECT_EQ(gettop(L), 0) << f.path;
  }
}

TEST_F(LuaCallTest, GetglobaldottedWalksAPathOfAnyLengthInAFixedStack) {
  // The table contains itself, so a path of any length is valid and ends at the same table.
  ok("loop = {}; loop.loop = loop; loop.value = 7");
  // parts counts the names before the tail: path_of(3, ".value") is "loop.loop.loop.value".
  auto path_of = [](int parts, const std::string& tail) {
    std::string path = "loop";
    for (int i = 1; i < parts; ++i) path += ".loop";
    return path + tail;
  };
  // Lua guarantees a C function 20 free slots (LUA_MINSTACK), so a walk that kept each value it
  // passed would overrun them from 30 parts on.
  for (int parts : {30, 60, 10000}) {
    SCOPED_TRACE(parts);
    getglobaldotted(L, path_of(parts, ""));
    getglobal(L, "loop");
    EXPECT_TRUE(rawequal(L, -1, -2));
    settop(L, 0);
    getglobaldotted(L, path_of(parts, ".value"));
    EXPECT_EQ(tointeger(L, -1), 7);
    settop(L, 0);
    std::string failure = failure_of([&] { getglobaldotted(L, path_of(parts, ".value.deeper")); });
    // With 10000 parts the path is about 50000 characters long, so only the two ends of the
    // message are compared and only its start is printed.
    EXPECT_TRUE(failure.starts_with("getglobaldotted: 'loop.loop.")) << failure.substr(0, 80);
    EXPECT_TRUE(failure.ends_with(".loop.value' is number, which cannot be indexed")) << failure.substr(0, 80);
    EXPECT_EQ(gettop(L), 0);
  }

  // A stack with no room left fails cleanly and is kept as it was.
  while (checkstack(L, 1)) pushnil(L);
  int full = gettop(L);
  EXPECT_EQ(failure_of([&] { getglobaldotted(L, path_of(10000, "")); }), "getglobaldotted: no room on the Lua stack");
  EXPECT_EQ(gettop(L), full);
  // Two free slots are enough for all 10000 parts, because the walk does not keep the values it
  // has passed.
  pop(L, 2);
  getglobaldotted(L, path_of(10000, ".value"));
  EXPECT_EQ(tointeger(L, -1), 7);
  settop(L, 0);
}

}  // namespace
}  // namespace velmora::scripting
