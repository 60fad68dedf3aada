#include "scripthost/script_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "orv/deferred_work.h"
#include "scripthost/function_sets.h"
#include "scripthost/host_functions.h"
#include "scripthost/states_ahead.h"
#include "scripting/lua_api.h"
#include "script_host_fixture.h"
#include "support/standard_files.h"

namespace velmora::scripthost {
namespace {

using Values = ReturnedValues;

TEST_F(ScriptHostTest, ReturnedValuesAreTextsOrNothing) {
  struct Case {
    const char* chunk;
    Values expected;
  };
  const Case cases[] = {
      {"", {}},
      {"return", {}},
      {"return nil, 5, 'x'", {std::nullopt, "5", "x"}},
      {"return {}", {std::nullopt}},
      {"return 0.5, -3, 1e100, true, print", {"0.5", "-3", "1e+100", std::nullopt, std::nullopt}},
      {"return 'a\\0b'", {std::string("a\0b", 3)}},  // zero bytes included
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(values(kKindPrinter, c.chunk), c.expected);
  }
}

TEST_F(ScriptHostTest, GlobalsAreStringsSetInOrderAfterTheHostFunctions) {
  orv::Params globals = {{"path", "/main.php"}, {"text", std::string("a\0b", 3)}, {"make_href", "replaced"},
                         {"path", "/later.php"}};
  EXPECT_EQ(values(kKindPrinter, "return path, #text, type(make_href), make_href", globals),
            (Values{"/later.php", "3", "string", "replaced"}));
}

TEST_F(ScriptHostTest, EachRunStartsFromAFreshState) {
  EXPECT_EQ(values(kKindPrinter, "local before = leftover; leftover = 'x'; return before"), (Values{std::nullopt}));
  EXPECT_EQ(values(kKindPrinter, "return leftover"), (Values{std::nullopt}));
}

// States are made ahead for the runs of every thread: each run still finds a
// state no other run has touched.
TEST_F(ScriptHostTest, RunsOnSeveralThreadsAtOnceEachStartFromAFreshState) {
  testing::write_file(kTestScript, "local before = leftover; leftover = 'x'; return before, 'done'");
  std::atomic<int> fresh{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        RunResult result = run_lua_code(settings, kKindPrinter, kTestScript, ref, orv::Params{});
        auto* got = std::get_if<ReturnedValues>(&result);
        if (got != nullptr && *got == Values{std::nullopt, "done"}) ++fresh;
        if (i % 3 == 0) orv::drain_deferred_work();  // as the server does after each answer
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(fresh, 100);
}

// A finalizer the script leaves behind runs when the state closes, and may call
// the host then: what the host functions refer to still lives.
TEST_F(ScriptHostTest, AFinalizerRunAtTheCloseMayStillCallTheHost) {
  EXPECT_EQ(values(kKindPrinter,
                   "keep = newproxy(true)\n"
                   "getmetatable(keep).__gc = function() make_href('/closing.php') end\n"
                   "return 'x'"),
            (Values{"x"}));
  std::vector<std::string> log = lua_log();
  EXPECT_NE(std::find(log.begin(), log.end(), std::string(kRunLuaFunctionLog) + "make_href"), log.end());
}

// The close of every kind's state shows a script what the run showed: its
// finalizers find the host functions and their shared metatable as they were,
// and a "__gc" of its own there runs for each function.
TEST_F(ScriptHostTest, AtTheCloseAScriptSeesTheHostFunctionsAsDuringItsRun) {
  struct Case {
    const char* chunk;
    std::vector<std::string> lines;
  } cases[] = {
      {"keep = newproxy(true)\n"
       "getmetatable(keep).__gc = function()\n"
       "  print('closing', type(getmetatable(parse_table_string).__gc), type(get_current_velmora_version()))\n"
       "end",
       {"closing\tfunction\tstring"}},
      {"getmetatable(parse_table_string).__gc = function(u) if u == parse_table_string then print('own') end end", {"own"}},
  };
  for (std::string_view kind : {kKindPrinter, kKindProcess, kKindIntercept, kKindWhenever}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind) + ": " + c.chunk);
      std::size_t before = console.lines().size();
      EXPECT_EQ(values(kind, c.chunk), Values{});
      std::vector<std::string> lines = console.lines();
      EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), c.lines);
    }
  }
}

// A run that leaves something for its state's close to do has the state closed
// before it returns: a file it left open is written out, and the finalizers it
// left or changed have run.
TEST_F(ScriptHostTest, WhatTheCloseDoesForAScriptIsDoneWhenItsRunReturns) {
  const struct {
    const char* chunk;
    const char* line;  // printed by the close, or nothing
  } cases[] = {
      {"local f = io.open('left-open.txt', 'w'); f:write('kept')", nullptr},
      {"io.output('left-open.txt'); io.write('kept')", nullptr},
      {"keep = newproxy(true); getmetatable(keep).__gc = function() print('proxy') end", "proxy"},
      {"getmetatable(io.stdout).__gc = function() print('standard file') end", "standard file"},
      {"local c = coroutine.create(function() local p = newproxy(true)\n"
       "  getmetatable(p).__gc = function() print('in a coroutine') end; coroutine.yield() end)\n"
       "coroutine.resume(c)",
       "in a coroutine"},
  };
  for (std::string_view kind : {kKindPrinter, kKindIntercept}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind) + ": " + c.chunk);
      std::filesystem::remove("left-open.txt");
      std::size_t before = console.lines().size();
      EXPECT_EQ(values(kind, c.chunk), Values{});
      std::vector<std::string> lines = console.lines();
      lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
      if (c.line) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
      } else {
        EXPECT_EQ(testing::read_file("left-open.txt"), "kept");
      }
    }
  }
}

// A state as a run finds it may have its close wait for the answer, whatever
// the script does that leaves no finalizer; once it has called a function that
// could make or retag a userdata, it may not.
TEST_F(ScriptHostTest, AStateClosesQuietlyUntilItsScriptCouldHaveLeftAFinalizer) {
  for (int set = 0; set < kFunctionSets; ++set) {
    SCOPED_TRACE(set);
    ScriptState state = new_script_state(set);
    scripting::LuaState L = state.get();
    EXPECT_TRUE(state.closes_quietly());
    ASSERT_EQ(scripting::loadstring(L, "local t = setmetatable({}, {__gc = print}); return type(parse_table_string)"), 0);
    ASSERT_EQ(scripting::pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(scripting::tostring(L, -1), "userdata");
    EXPECT_TRUE(state.closes_quietly());
    ASSERT_EQ(scripting::loadstring(L, "local p = newproxy()"), 0);
    ASSERT_EQ(scripting::pcall(L, 0, 0, 0), 0);
    EXPECT_FALSE(state.closes_quietly());
  }
}

// The debug library hands a script nothing that Lua's own libraries or the
// host trust unchecked: each of these crashed the process, or read past a
// block, before it was refused. What the library does with Lua's own values
// is as it was, and the next run of the kind is as any other.
TEST_F(ScriptHostTest, TheDebugLibraryKeepsWhatTheLibrariesTrustOutOfReach) {
  const struct {
    const char* chunk;
    const char* refusal;
  } refused[] = {
      {"debug.setfenv(io.stdout, {__close = function() end}); io.stdout:close()", scripting::kDebugObjectRefused},
      {"debug.getfenv(io.open).__close = nil; io.tmpfile():close()", scripting::kDebugObjectRefused},
      {"debug.getfenv(io.stdout).__close = print; io.stdout:close()", scripting::kDebugObjectRefused},
      {"debug.setmetatable(newproxy(), getmetatable(io.stdout)):write('x')", scripting::kDebugObjectRefused},
      {"debug.setmetatable(io.stdout, {__gc = function() print('own metatable') end})",
       scripting::kDebugObjectRefused},
      {"debug.getregistry()['FILE*'] = getmetatable(newproxy(true))", scripting::kDebugRegistryRefused},
      {"table.sort({3, 2, 1, 5, 4}, function(a, b) debug.setlocal(2, 1, 5) return a < b end)",
       scripting::kDebugFrameRefused},
  };
  for (std::string_view kind : {kKindPrinter, kKindIntercept, kKindWhenever}) {
    for (const auto& c : refused) {
      SCOPED_TRACE(std::string(kind) + ": " + c.chunk);
      EXPECT_NE(failure(kind, c.chunk).message.find(c.refusal), std::string::npos);
      EXPECT_EQ(values(kind, "return io.type(io.stdout), type(get_current_velmora_version)"),
                (Values{"file", "userdata"}));
    }
  }
  EXPECT_EQ(values(kKindPrinter,
                   "local t = {}; debug.setmetatable(t, {__index = function() return 'meta' end})\n"
                   "local f = function() return x end\n"
                   "debug.setfenv(f, {x = 'env'})\n"
                   "local function set() local v = 'before'; debug.setlocal(1, 1, 'after') return v end\n"
                   "return t.any, f(), debug.getfenv(f).x, set()"),
            (Values{"meta", "env", "env", "after"}));
}

// Each run has standard files of its own: a script that closes its standard
// handles, however it gets at a close function that closes, leaves the later
// runs on the thread their console and the proxy its descriptors.
TEST_F(ScriptHostTest, NoScriptCanCloseTheStandardFilesOfALaterRun) {
  const char* closers[] = {
      "debug.getfenv(io.stdout).__close = debug.getfenv(io.open).__close; io.stdout:close()",
      "debug.getfenv(io.stderr).__close = debug.getfenv(io.open).__close; io.stderr:close()",
      "debug.getfenv(io.stdin).__close = debug.getfenv(io.open).__close; io.stdin:close()",
      "debug.setfenv(io.stdout, debug.getfenv(io.open)); io.close()",
      "io.write('half a line'); debug.setfenv(io.stdout, debug.getfenv(io.open)); io.output():close()",
      // Left to the state's close, which collects every standard handle.
      "debug.getfenv(io.stdout).__close = debug.getfenv(io.open).__close",
  };
  auto descriptor_open = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  const bool standard_open[] = {descriptor_open(0), descriptor_open(1), descriptor_open(2)};
  for (const char* closer : closers) {
    SCOPED_TRACE(closer);
    std::size_t lines = console.lines().size(), error_lines = console.error_lines().size();
    // The debug library refuses each of them; whatever it lets through of one
    // is caught here, and the later runs are what is looked at.
    EXPECT_EQ(values(kKindPrinter, "pcall(function() " + std::string(closer) + " end)\nreturn 'closed'"),
              (Values{"closed"}));
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(values(kKindPrinter, "io.write('out ', 1, '\\n'); io.stderr:write('err\\n')\n"
                                     "return io.type(io.stdin), io.type(io.stdout)"),
                (Values{"file", "file"}));
      orv::drain_deferred_work();
    }
    std::vector<std::string> out = console.lines(), err = console.error_lines();
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(lines));
    err.erase(err.begin(), err.begin() + static_cast<std::ptrdiff_t>(error_lines));
    out.erase(std::remove(out.begin(), out.end(), "half a line"), out.end());
    EXPECT_EQ(out, (std::vector<std::string>{"out 1", "out 1"}));
    EXPECT_EQ(err, (std::vector<std::string>{"err", "err"}));
    for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(descriptor_open(fd), standard_open[fd]) << fd;
  }
}

TEST_F(ScriptHostTest, ARunLogsItsScriptAndGlobalsFirst) {
  struct Case {
    orv::Params globals;
    const char* message;
  };
  const Case cases[] = {
      {{{"path", "/main.php"}, {"params", "[]"}}, "run_lua_code:scripts/test.lua [Just \"/main.php\", param length 2, no text]"},
      {{{"path", "/a\"b"}, {"params", ""}, {"text", ""}},
       "run_lua_code:scripts/test.lua [Just \"/a\\\"b\", param length 0, text length 0]"},
      {{{"params", "[(\"a\",\"b\")]"}, {"text", "hello"}},
       "run_lua_code:scripts/test.lua [Nothing, param length 11, text length 5]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    values(kKindPrinter, "return 'ok'", c.globals);
    std::vector<std::string> log = lua_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.message);
    std::remove(platform::kLuaLogFile);
  }
}

TEST_F(ScriptHostTest, ASyntaxErrorIsALoadFailureWithAnEmptyDetail) {
  script_result_error error = failure(kKindPrinter, "return (");
  std::string lua_message = "[string \"return (\"]:1: unexpected symbol near '<eof>'";
  EXPECT_EQ(error.message, "error 3 loading code (scripts/test.lua):\n" + lua_message);
  EXPECT_EQ(error.detail, "");
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"luaload error!", "luaload error, top = 2",
                                                       "luaload error: " + lua_message}));
}

TEST_F(ScriptHostTest, ARunErrorCarriesTheTraceback) {
  script_result_error error = failure(kKindPrinter, "local function inner() error('boom') end\ninner()");
  std::string lua_message = "[string \"local function inner() error('boom') end...\"]:1: boom";
  EXPECT_EQ(error.message, "error running code (scripts/test.lua):\n" + lua_message);
  EXPECT_NE(error.detail.find("stack traceback:"), std::string::npos) << error.detail;
  EXPECT_NE(error.detail.find("in function 'inner'"), std::string::npos) << error.detail;
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"lua error!", "lua error, top = 2", "lua error: " + lua_message,
                                                       "traceback: " + error.detail}));
}

// Values that are not texts, and a state whose globals fail on every access,
// come back as error pairs; none may end the process.
TEST_F(ScriptHostTest, ErrorsTheHostCannotReadAsTextStillGiveAnErrorPair) {
  struct Case {
    const char* chunk;
    const char* message;  // after "error running code (scripts/test.lua):\n"
    const char* detail;   // a part of it
  };
  const Case cases[] = {
      {"error({})", "(error object is a table value)", "stack traceback:"},
      {"error(nil)", "(error object is a nil value)", "stack traceback:"},
      {"error(42, 0)", "42", "stack traceback:"},
      {"velmora_debug_traceback = nil\n"
       "setmetatable(_G, {__newindex = function() error('no writes') end})\n"
       "error('first')",
       "error in error handling", "(traceback is a nil value)"},
      {"setmetatable(_G, {__index = function() error('no reads') end,\n"
       "                  __newindex = function() error('no writes') end})\n"
       "error('first')",
       "error in error handling", "(traceback not readable: "},
      {"setfenv(0, {velmora_debug_traceback = {}})\n"
       "error('x')",
       "[string \"setfenv(0, {velmora_debug_traceback = {}})...\"]:2: x", "(traceback is a table value)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    script_result_error error = failure(kKindPrinter, c.chunk);
    EXPECT_EQ(error.message, std::string("error running code (scripts/test.lua):\n") + c.message);
    EXPECT_NE(error.detail.find(c.detail), std::string::npos) << error.detail;
  }
}

// Failing finalizers left for the collector run, if at all, inside protected
// calls: while the script runs, or when its state closes.
TEST_F(ScriptHostTest, FailingFinalizersLeftBehindCannotEndTheProcess) {
  const std::string garbage =
      "collectgarbage('stop')\n"
      "for i = 1, 5000 do\n"
      "  local p = newproxy(true)\n"
      "  getmetatable(p).__gc = function() error('finalizer') end\n"
      "end\n"
      "collectgarbage('restart')\n";
  EXPECT_EQ(values(kKindPrinter, garbage + "return 'x', 1, 2, 3"), (Values{"x", "1", "2", "3"}));
  script_result_error error = failure(kKindPrinter, garbage + "error('late', 0)");
  EXPECT_TRUE(error.message.starts_with("error running code (scripts/test.lua):\n")) << error.message;
}

// A heap that runs out at any step of a run, from the making of its state to
// the reading of its results, fails that run with its message (or raises, while
// the state is made for it) and never ends the process. Each run is swept with
// the heap running out after 0, 1, 2, ... allocations until one gets through.
TEST_F(ScriptHostTest, ARunThatMeetsAnExhaustedHeapAtAnyStepFailsWithItsMessage) {
  const auto files_before = velmora::testing::standard_files();
  const orv::Params globals = {{"path", "/main.php"}, {"text", std::string(50000, 'x')}};
  // Each kind's own functions, and a run that fails and has its traceback read.
  const struct {
    std::string_view kind;
    const char* chunk;
  } cases[] = {
      {kKindPrinter, "return #text, 0.5, path"},
      {kKindProcess, "return #text, 0.5, path"},
      {kKindIntercept, "return #text, 0.5, path"},
      {kKindWhenever, "return #text, 0.5, path"},
      {kKindProcess, "local function inner() error('boom') end\ninner()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ": " + c.chunk);
    testing::write_file(kTestScript, c.chunk);
    // On a thread of its own, so that the states its run takes are all made for it.
    auto run_on_short_heap = [&](std::size_t allowed, std::string& raised) {
      std::optional<RunResult> result;
      std::thread([&] {
        AllocationFailureScope scope(allowed);
        try {
          result = run_lua_code(settings, c.kind, kTestScript, ref, globals);
        } catch (const std::exception& e) {
          raised = e.what();
        }
      }).join();
      return result;
    };
    std::string raised;
    const std::optional<RunResult> whole = run_on_short_heap(kNoMemoryLimit, raised);
    ASSERT_TRUE(whole) << raised;
    int raised_runs = 0;
    int failed_runs = 0;
    std::size_t allowed = 0;
    for (;; ++allowed) {
      ASSERT_LT(allowed, 100000u);
      raised.clear();
      std::optional<RunResult> result = run_on_short_heap(allowed, raised);
      if (result == whole) break;
      if (!result) {
        ++raised_runs;
        EXPECT_TRUE(raised.ends_with("not enough memory") || raised == "newstate: Lua could not allocate a state")
            << allowed << ": " << raised;
        continue;
      }
      ++failed_runs;
      auto* error = std::get_if<script_result_error>(&*result);
      ASSERT_NE(error, nullptr) << allowed;
      std::string said = error->message + "\n" + error->detail;
      EXPECT_TRUE(error->message.starts_with("error"));
      EXPECT_TRUE(said.find("not enough memory") != std::string::npos ||
                  said.find("error in error handling") != std::string::npos)
          << allowed << ": " << said;
    }
    // Both the making of the state and the run itself met the failure.
    EXPECT_GT(raised_runs, 100) << allowed;
    EXPECT_GT(failed_runs, 0) << allowed;
  }
  EXPECT_EQ(velmora::testing::standard_files(), files_before);
}

// Each run's allocations are capped; the script past the cap fails as any
// script does, and the next run has the whole cap again.
TEST_F(ScriptHostTest, AScriptPastItsMemoryCapGetsLuasErrorAndTheNextRunWorks) {
  settings.script_memory_bytes = std::size_t{4} << 20;
  const std::string growing = "local t = {}\nfor i = 1, 1e9 do t[i] = string.rep('x', 64) .. i end";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    script_result_error error = failure(kKindProcess, growing);
    EXPECT_EQ(error.message, "error running code (scripts/test.lua):\nnot enough memory");
    std::vector<std::string> lines = console.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "lua error: not enough memory"), round + 1);
    EXPECT_EQ(values(kKindProcess, "local t = {}; for i = 1, 1000 do t[i] = i end; return #t"), (Values{"1000"}));
  }
  // A chunk too large to compile under the cap is a load failure.
  std::string huge = "return '" + std::string(std::size_t{5} << 20, 'x') + "'";
  script_result_error error = failure(kKindProcess, huge);
  EXPECT_EQ(error.message, "error 4 loading code (scripts/test.lua):\nnot enough memory");
}

// Each run's Lua time is limited; past the limit the run fails with the limit's
// message, at the place the script was stopped, whatever the script does to
// carry on: catch the error, move to a coroutine, loop in its error handler.
TEST_F(ScriptHostTest, AScriptPastItsTimeLimitFailsAndCannotCarryOn) {
  settings.script_time_limit = std::chrono::seconds(1);
  const std::string spin = "while true do end";
  const std::string past = " test.lua ran longer than 1 s of Lua";
  struct Case {
    std::string_view kind;
    std::string chunk;
    std::string where;  // the message's place, as Lua's own errors give it
  } cases[] = {
      {kKindProcess, spin, "[string \"while true do end\"]:1:"},
      {kKindPrinter, spin, "[string \"while true do end\"]:1:"},
      {kKindIntercept, spin, "[string \"while true do end\"]:1:"},
      {kKindAutomate, spin, "[string \"while true do end\"]:1:"},
      {kKindWhenever, spin, "[string \"while true do end\"]:1:"},
      // The loop's own line, not its caller's.
      {kKindPrinter, "local n = 0\nlocal function spin()\n  while true do n = n + 1 end\nend\nspin()\nreturn 'x'",
       "[string \"local n = 0...\"]:3:"},
      {kKindPrinter, "while true do pcall(function() while true do end end) end\nreturn 'x'",
       "[string \"while true do pcall(function() while true d...\"]:1:"},
      // A coroutine made before the limit passed, which catches its errors too.
      {kKindPrinter,
       "local co = coroutine.wrap(function() while true do pcall(function() while true do end end) end end)\n"
       "while true do pcall(co) end",
       "[string \"local co = coroutine.wrap(function() while ...\"]:1:"},
      {kKindPrinter, "while true do xpcall(function() while true do end end, function() while true do end end) end",
       "[string \"while true do xpcall(function() while true ...\"]:1:"},
      // The host's error handler sets a global; Lua would run it, and this
      // metamethod, with hooks off had the error come from the hook.
      {kKindPrinter, "setmetatable(_G, {__newindex = function() while true do end end})\nwhile true do end",
       "[string \"setmetatable(_G, {__newindex = function() w...\"]:2:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    std::size_t before = console.lines().size();
    script_result_error error = failure(c.kind, c.chunk);
    EXPECT_EQ(error.message, "error running code (scripts/test.lua):\n" + c.where + past);
    EXPECT_NE(error.detail.find("stack traceback:"), std::string::npos) << error.detail;
    std::vector<std::string> lines = console.lines();
    EXPECT_NE(std::find(lines.begin() + before, lines.end(), "lua error: " + c.where + past), lines.end())
        << console.text();
  }
  // The next run has the whole limit again.
  EXPECT_EQ(values(kKindPrinter, "local n = 0; for i = 1, 1000 do n = n + i end; return n"), (Values{"500500"}));
}

// The time a run spends inside host functions, here a version check that takes
// longer than the whole limit, is not Lua's; the Lua of a metamethod that a
// host function's reading calls is.
TEST_F(ScriptHostTest, TheTimeInsideHostFunctionsIsNotCountedAgainstTheLimit) {
  settings.script_time_limit = std::chrono::seconds(1);
  settings.latest_version = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return std::string("1.2.3");
  };
  EXPECT_EQ(values(kKindPrinter,
                   "local v\n"
                   "for i = 1, 2 do v = get_latest_velmora_version() end\n"
                   "local n = 0; for i = 1, 1e5 do n = n + 1 end\n"
                   "return v"),
            (Values{"1.2.3"}));
  // Each host call reads a table whose metamethod spins a while; the calls
  // together are Lua's, however little of the loop around them is.
  script_result_error error = failure(kKindIntercept,
                                      "local slow = setmetatable({}, {__index = function()\n"
                                      "  for i = 1, 1e5 do end\n"
                                      "end})\n"
                                      "while true do pcall(submit_page, 'GET', '/main.php', slow) end");
  EXPECT_NE(error.message.find(" test.lua ran longer than 1 s of Lua"), std::string::npos) << error.message;
}

// A state closes over all it took, its cap's worth of blocks; what its thread
// keeps of them for later states is bounded however many such runs a request
// made (their closes wait for the answer, so none of them is reused before).
TEST_F(ScriptHostTest, RunsOverTheCapLeaveTheirThreadNoMoreThanItsSpareCaches) {
  settings.script_memory_bytes = std::size_t{16} << 20;
  const std::string growing = "local t = {}\nfor i = 1, 1e9 do t[i] = {i} end";
  testing::write_file(kTestScript, growing);
  std::size_t kept = 0;
  int failed = 0;
  std::thread([&] {
    for (int i = 0; i < 6; ++i)
      if (std::holds_alternative<script_result_error>(run_lua_code(settings, kKindProcess, kTestScript, ref, orv::Params{})))
        ++failed;
    orv::drain_deferred_work();
    kept = spare_block_bytes();
  }).join();
  EXPECT_EQ(failed, 6);
  EXPECT_LE(kept, std::size_t{16} << 20);
}

// A text loaded before comes from its compiled form: the same chunk name and
// line information in messages and tracebacks, and any change of text counts.
TEST_F(ScriptHostTest, AScriptLoadedAgainBehavesAsParsedAnew) {
  const std::string failing = "local function inner()\n  error('boom')\nend\ninner()";
  script_result_error first = failure(kKindPrinter, failing);
  script_result_error again = failure(kKindPrinter, failing);
  EXPECT_EQ(again, first);
  EXPECT_NE(first.detail.find(":2: in function 'inner'"), std::string::npos) << first.detail;
  EXPECT_EQ(values(kKindPrinter, "return debug.getinfo(1, 'S').source, 'a'"),
            (Values{"return debug.getinfo(1, 'S').source, 'a'", "a"}));
  EXPECT_EQ(values(kKindPrinter, "return debug.getinfo(1, 'S').source, 'a'"),
            (Values{"return debug.getinfo(1, 'S').source, 'a'", "a"}));
  EXPECT_EQ(values(kKindPrinter, "return debug.getinfo(1, 'S').source, 'b'"),
            (Values{"return debug.getinfo(1, 'S').source, 'b'", "b"}));
  // A failed load is parsed, and fails, every time.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(failure(kKindPrinter, "return (").message,
              "error 3 loading code (scripts/test.lua):\n[string \"return (\"]:1: unexpected symbol near '<eof>'");
}

TEST_F(ScriptHostTest, AMissingScriptRaisesAfterItsLogLine) {
  EXPECT_THROW(run_lua_code(settings, kKindPrinter, "scripts/missing.lua", ref, {{"path", "/x"}, {"params", "[]"}}),
               std::system_error);
  EXPECT_EQ(lua_log(), (std::vector<std::string>{"run_lua_code:scripts/missing.lua [Just \"/x\", param length 2, no text]"}));
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(ScriptHostTest, AnUnknownKindRaises) {
  EXPECT_THROW(run("Printer", "return 'x'"), std::logic_error);
}

TEST_F(ScriptHostTest, AFailingScriptLogLineIsPrintedAndTheRunGoesOn) {
  ref.logChan.reset();
  EXPECT_EQ(values(kKindPrinter, "return 'still'"), (Values{"still"}));
  ASSERT_FALSE(console.lines().empty());
  EXPECT_TRUE(console.lines()[0].starts_with("run_lua_code error: ")) << console.lines()[0];
}

}  // namespace
}  // namespace velmora::scripthost
