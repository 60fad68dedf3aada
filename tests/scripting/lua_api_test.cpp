/*
 * Drives the host's wrappers around the Lua C API one call at a time and checks both the value
 * that comes back and, where it matters, the height of the Lua stack. Tests on the fixture start
 * with a fresh state and open libraries; they push or load something, read it at slot -1 and pop
 * it before the next step. The state tests build their own states on a counting or a failing
 * allocator, which must outlive the state that calls it.
 */
#include "scripting/lua_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include "scripting/lua_fixture.h"
#include "support/standard_files.h"
#include "support/temp_env.h"

namespace velmora::scripting {
namespace {

using LuaApiTest = LuaTest;

TEST_F(LuaApiTest, StringsGoInAndComeBackCountedWithTheirZeroBytes) {
  // The length is given because a std::string built from the bare literal would end at the zero
  // byte and hold only "ab". Lua counts from 1, so the zero is byte 3.
  pushstring(L, std::string("ab\0cd", 5));
  setglobal(L, "s");
  ok("assert(#s == 5 and s:byte(3) == 0 and s:sub(4) == 'cd')");
  getglobal(L, "s");
  EXPECT_EQ(tostring(L, -1), std::string("ab\0cd", 5));
  pop(L, 1);

  pushstring(L, "\xAC\xFF");
  setglobal(L, "high");
  ok("assert(high:byte(1) == 0xAC and high:byte(2) == 0xFF)");
}

TEST_F(LuaApiTest, NumbersReadAsTextInTheirShortestForm) {
  // Lua 5.1 writes numbers with 14 significant digits. 2^53 is 9007199254740992, 16 digits long,
  // so it is rounded and loses its trailing zero, while the 12 digits of 123456789012 fit as they
  // are.
  struct Case {
    const char* expr;
    const char* text;
  } cases[] = {
      {"5", "5"},
      {"-12", "-12"},
      {"0.1", "0.1"},
      {"1/3", "0.33333333333333"},
      {"2^53", "9.007199254741e+15"},
      {"1e100", "1e+100"},
      {"123456789012", "123456789012"},
  };
  for (const Case& c : cases) {
    push_expr(c.expr);
    EXPECT_EQ(tostring(L, -1), c.text) << c.expr;
    // The conversion happens in the slot itself.
    EXPECT_EQ(ltype(L, -1), LuaValueType::TSTRING) << c.expr;
    pop(L, 1);
  }
}

TEST_F(LuaApiTest, TostringOfAValueWithoutTextIsAHostErrorNamingItsType) {
  for (const char* expr : {"true", "{}", "nil", "print"}) {
    push_expr(expr);
    int top = gettop(L);
    try {
      tostring(L, -1);
      ADD_FAILURE() << expr << " read as text";
    } catch (const ScriptingError& e) {
      // Lua itself supplies the expected word: for {} the chunk returns type({}), which is
      // "table". The first pop removes this word, the one after the height check removes the value
      // under test.
      push_expr("type(" + std::string(expr) + ")");
      EXPECT_NE(std::string(e.what()).find(tostring(L, -1)), std::string::npos) << e.what();
      pop(L, 1);
    }
    EXPECT_EQ(gettop(L), top);
    pop(L, 1);
  }
  EXPECT_THROW(tostring(L, 7), ScriptingError);  // above the top
}

TEST_F(LuaApiTest, TypeQueriesAndStackOperations) {
  // An empty slot is not nil: index 3 of the empty stack is TNONE, while a global that was never
  // set pushes a real nil.
  EXPECT_FALSE(isnil(L, 3));
  EXPECT_EQ(ltype(L, 3), LuaValueType::TNONE);
  getglobal(L, "no_such_global");
  EXPECT_TRUE(isnil(L, -1));
  pushinteger(L, 7);
  pop(L, 0);
  EXPECT_EQ(gettop(L), 2);
  pop(L, 2);
  EXPECT_EQ(gettop(L), 0);

  // Upvalue pseudo-indices count down from LUA_GLOBALSINDEX, which is -10002 in Lua 5.1.
  EXPECT_EQ(upvalueindex(1), -10003);
  // 1 means the table was created, 0 that the name was taken. Both calls push the table, so there
  // are two slots to compare and pop.
  EXPECT_EQ(newmetatable(L, "velmora.test"), 1);
  EXPECT_EQ(newmetatable(L, "velmora.test"), 0);
  EXPECT_TRUE(rawequal(L, -1, -2));
  pop(L, 2);

  // Codes begin at -1, hence the index code + 1. "userdata" appears twice because light (2) and
  // full userdata (7) have separate codes and one name.
  const char* names[] = {"no value", "nil",   "boolean",  "userdata", "number",
                         "string",   "table", "function", "userdata", "thread"};
  for (int code = -1; code <= 8; ++code)
    EXPECT_EQ(typename_(L, luavaluetype_from_code(code)), names[code + 1]);
}

TEST_F(LuaApiTest, ChunksLoadFromTextAndDumpedFunctions) {
  // loadstring hands over a zero-terminated chunk: the rest is never compiled.
  ASSERT_EQ(loadstring(L, std::string("return 40 + 2\0 error('unreached')", 33)), 0);
  ASSERT_EQ(pcall(L, 0, 1, 0), 0);
  EXPECT_EQ(tointeger(L, -1), 42);
  pop(L, 1);

  // A leading '=' makes Lua use the rest of the chunk name as it stands, which is why the syntax
  // error below begins with "broken:1:".
  ASSERT_EQ(load(L, "local a = ... return a * 2", "=double"), 0);
  std::string bytecode = dump(L);
  pop(L, 1);
  ASSERT_EQ(load(L, bytecode, "=double again"), 0);
  pushinteger(L, 21);
  ASSERT_EQ(pcall(L, 1, 1, 0), 0);
  EXPECT_EQ(tointeger(L, -1), 42);
  pop(L, 1);

  ASSERT_EQ(load(L, "return +", "=broken"), LUA_ERRSYNTAX);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(tostring(L, -1).rfind("broken:1:", 0), 0u) << tostring(L, -1);
  pop(L, 1);
}

TEST_F(LuaApiTest, LoadfileReadsTheWholeFileWithItsPathAsChunkName) {
  testing::TempEnv env;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before loadfile opens it.
  std::ofstream("chunk.lua") << "return 'from file'\n";
  ASSERT_EQ(loadfile(L, "chunk.lua"), 0);
  ASSERT_EQ(pcall(L, 0, 1, 0), 0);
  EXPECT_EQ(tostring(L, -1), "from file");
  pop(L, 1);
  EXPECT_THROW(loadfile(L, "missing.lua"), ScriptingError);
}

TEST(LuaTypesTest, TextFormsAndCodes) {
  EXPECT_EQ(to_string(LuaValueType::TSTRING), "TSTRING");
  EXPECT_EQ(to_string(LuaValueType::TNONE), "TNONE");
  EXPECT_EQ(to_string(std::vector{LuaValueType::TTABLE, LuaValueType::TNIL}), "[TTABLE,TNIL]");
  EXPECT_EQ(to_string(std::vector<LuaValueType>{}), "[]");
  EXPECT_EQ(to_string(GCCONTROL::GCCOLLECT), "GCCOLLECT");
  EXPECT_EQ(to_string(GCCONTROL::GCSETSTEPMUL), "GCSETSTEPMUL");
  EXPECT_LT(LuaValueType::TNONE, LuaValueType::TNIL);
  EXPECT_LT(LuaValueType::TUSERDATA, LuaValueType::TTHREAD);
  EXPECT_EQ(luavaluetype_code(LuaValueType::TTHREAD), LUA_TTHREAD);
  EXPECT_EQ(gccontrol_code(GCCONTROL::GCSETSTEPMUL), LUA_GCSETSTEPMUL);
  // The nearest codes outside the range, which runs from LUA_TNONE (-1) to LUA_TTHREAD (8).
  EXPECT_THROW(luavaluetype_from_code(9), ScriptingError);
  EXPECT_THROW(luavaluetype_from_code(-2), ScriptingError);
}

TEST_F(LuaApiTest, GarbageCollectorControl) {
  EXPECT_GT(gc(L, GCCONTROL::GCCOUNT, 0), 0);
  // GCCOUNT is in whole kilobytes; GCCOUNTB is the remainder in bytes, so it stays within 0 to
  // 1023.
  int bytes = gc(L, GCCONTROL::GCCOUNTB, 0);
  EXPECT_GE(bytes, 0);
  EXPECT_LT(bytes, 1024);
  // The setters give the previous value; Lua starts both at 200.
  EXPECT_EQ(gc(L, GCCONTROL::GCSETPAUSE, 150), 200);
  EXPECT_EQ(gc(L, GCCONTROL::GCSETPAUSE, 200), 150);
  EXPECT_EQ(gc(L, GCCONTROL::GCSETSTEPMUL, 400), 200);

  // With the collector stopped, the 20000 dead tables pile up until the explicit collection. Left
  // running, it could clear them during the loop and spoil the comparison.
  gc(L, GCCONTROL::GCSTOP, 0);
  ok("for i = 1, 20000 do local t = {i} end");
  int grown = gc(L, GCCONTROL::GCCOUNT, 0);
  gc(L, GCCONTROL::GCCOLLECT, 0);
  EXPECT_LT(gc(L, GCCONTROL::GCCOUNT, 0), grown);
  gc(L, GCCONTROL::GCRESTART, 0);
}

TEST_F(LuaApiTest, LibrariesComeWithoutPopenAndDynamicLoading) {
  const char* checks[] = {
      "local ok, e = pcall(io.popen, 'true')\n"
      "assert(not ok and e:find(\"'popen' not supported\", 1, true), e)",
      "local r, m, w = package.loadlib('libanything.so', 'luaopen_anything')\n"
      "assert(r == nil and m == 'dynamic libraries not enabled; check your Lua installation'"
      " and w == 'absent')",
      "assert(loadlib == nil or select(3, loadlib('x.so', 'f')) == 'absent')",
      "assert(package.loaders[3]('anything') == nil and package.loaders[4]('a.b') == nil)",
      // Everything else stays: the scripts are the player's own files.
      "assert(io.open and os.time() and os.getenv and debug.traceback and string.format"
      " and coroutine.create and math.floor and table.concat and require and loadstring)",
  };
  for (const char* check : checks) ok(check);
}

TEST_F(LuaApiTest, RequireFindsLuaModulesButNoCLibraries) {
  testing::TempEnv env;
  std::ofstream("helper.lua") << "return {answer = 42}\n";
  // The file exists and matches cpath, so "not found" shows that the C library searchers ignore
  // it, not that there was nothing to find.
  std::ofstream("native.so") << "not a library";
  ok("package.path = './?.lua'; package.cpath = './?.so'\n"
     "assert(require('helper').answer == 42)");
  Outcome o = run("require('native')");
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.message.find("module 'native' not found"), std::string::npos) << o.message;
}

}  // namespace
}  // namespace velmora::scripting

namespace velmora::scripting {
namespace {

// Counts the bytes a state holds through its own allocator.
struct CountingAllocator {
  long long held = 0;
  long long calls = 0;
  static void* allocate(void* ud, void* block, size_t old_size, size_t new_size) {
    auto* self = static_cast<CountingAllocator*>(ud);
    ++self->calls;
    // The old size comes off first, then one size goes back on: growing 100 bytes to 300 adds 200
    // in all, and a failed realloc restores the 100, because the old block is then still alive.
    if (block != nullptr) self->held -= static_cast<long long>(old_size);
    if (new_size == 0) {
      std::free(block);
      return nullptr;
    }
    void* moved = std::realloc(block, new_size);
    self->held += static_cast<long long>(moved != nullptr ? new_size : old_size);
    return moved;
  }
};

TEST(LuaStateTest, AStateWithItsOwnAllocatorMakesEveryAllocationThroughIt) {
  // Declared outside the block because closing the state at the brace still calls the allocator;
  // held can reach 0 only after that.
  CountingAllocator counter;
  {
    UniqueState state = make_state(&CountingAllocator::allocate, &counter);
    openlibs(state.get());
    EXPECT_EQ(loadstring(state.get(), "x = string.rep('a', 100000)"), 0);
    EXPECT_EQ(pcall(state.get(), 0, 0, 0), 0);
    EXPECT_GT(counter.held, 100000);
  }
  EXPECT_GT(counter.calls, 100);
  EXPECT_EQ(counter.held, 0);
}

// Wherever the heap runs out while the libraries open, openlibs fails with
// Lua's message and closing the half-made state leaves the process's own
// standard files open (the io library makes them with the close function of
// ordinary files before it gives them their own).
TEST(LuaStateTest, LibrariesThatRunOutOfMemoryFailAndLeaveTheStandardFilesOpen) {
  const auto before = velmora::testing::standard_files();
  int failures = 0;
  // Each round lets one more allocation through, so the failure moves step by step through
  // make_state and openlibs until a round completes. The cap turns a loop that never gets there
  // into a test failure.
  for (size_t allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 100000u);
    ShortHeap heap{allowed};
    std::string failure;
    try {
      UniqueState state = make_state(&ShortHeap::allocate, &heap);
      openlibs(state.get());
    } catch (const ScriptingError& e) {
      failure = e.what();
    }
    if (failure.empty()) break;
    ++failures;
    EXPECT_TRUE(failure == "openlibs: not enough memory" || failure == "newstate: Lua could not allocate a state")
        << allowed << ": " << failure;
    // The state was a local of the try block, so it is already closed when the files are compared.
    ASSERT_EQ(velmora::testing::standard_files(), before) << "after " << allowed << " allocations";
  }
  EXPECT_GT(failures, 100);
}

TEST(LuaStateDeathTest, AnUnprotectedErrorInAStateWithItsOwnAllocatorReportsAsUsual) {
  // luaL_newstate installs the panic function that prints this message, but lua_newstate, which
  // takes an allocator, does not. Without one the process would exit silently, and the death test
  // would find no matching output.
  CountingAllocator counter;
  EXPECT_DEATH(
      {
        UniqueState state = make_state(&CountingAllocator::allocate, &counter);
        pushstring(state.get(), "boom");
        lua_error(state.get());
      },
      "PANIC: unprotected error in call to Lua API \\(boom\\)");
}

}  // namespace
}  // namespace velmora::scripting
