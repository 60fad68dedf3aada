#include "scripthost/script_run.h"

#include <cstdio>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "orv/console.h"
#include "orv/value_text.h"
#include "platform/logging.h"
#include "scripthost/function_sets.h"
#include "scripthost/host_functions.h"
#include "scripthost/states_ahead.h"
#include "scripthost/script_output.h"
#include "scripthost/text_file.h"
#include "scripting/lua_api.h"
#include "scripting/lua_call.h"
#include "scripting/time_limit.h"

namespace velmora::scripthost {

using namespace velmora::scripting;

namespace {

const std::string* find_global(std::span<const ScriptGlobal> globals, std::string_view name) {
  for (const ScriptGlobal& global : globals)
    if (global.name == name) return global.value;
  return nullptr;
}

std::string run_log_message(const std::string& script_path, std::span<const ScriptGlobal> globals) {
  const std::string* path = find_global(globals, "path");
  const std::string* params = find_global(globals, "params");
  const std::string* text = find_global(globals, "text");
  std::string message = "run_lua_code:" + script_path + " [" +
                        orv::vt::show_opt_string(path ? std::optional<std::string>(*path) : std::nullopt) +
                        ", param length " + std::to_string(params ? params->size() : 0);
  message += text ? ", text length " + std::to_string(text->size()) + "]" : ", no text]";
  return message;
}

void log_run_start(const orv::RefType& ref, const std::string& script_path, std::span<const ScriptGlobal> globals) {
  try {
    platform::lua_log_line(ref, run_log_message(script_path, globals), [] {});
  } catch (const std::exception& e) {
    orv::print_line("run_lua_code error: " + orv::show_exception(e));
  }
}

void set_script_globals(LuaState L, std::span<const ScriptGlobal> globals) {
  for (const ScriptGlobal& global : globals) {
    pushstring(L, *global.value);
    setglobal(L, std::string(global.name));
  }
}

// The text of a string or number, read without asking Lua to convert, allocate
// or run anything, so that reading after the script cannot raise outside a
// protected call.
std::optional<std::string> text_at(LuaState L, int index) {
  switch (ltype(L, index)) {
    case LuaValueType::TSTRING:
      return tostring(L, index);
    case LuaValueType::TNUMBER: {
      char digits[64];
      std::snprintf(digits, sizeof digits, LUA_NUMBER_FMT, tonumber(L, index));
      return std::string(digits);
    }
    default:
      return std::nullopt;
  }
}

// A value that is neither string nor number, named by its type.
std::string text_or_type(LuaState L, int index, const char* what) {
  if (std::optional<std::string> text = text_at(L, index)) return *std::move(text);
  return std::string("(") + what + " is a " + typename_(L, ltype(L, index)) + " value)";
}

script_result_error load_failure(LuaState L, int status, const std::string& script_path) {
  orv::print_line("luaload error!");
  orv::print_line("luaload error, top = " + std::to_string(gettop(L)));
  std::string message = text_or_type(L, -1, "error object");
  orv::print_line("luaload error: " + message);
  return {"error " + std::to_string(status) + " loading code (" + script_path + "):\n" + message, ""};
}

// The traceback global, read through a protected lookup: the script may have
// given the globals a metatable whose metamethods fail.
std::string read_traceback(LuaState L) {
  std::string traceback;
  try {
    protect(L, [&](LuaState S) {
      getglobaldotted(S, kTracebackGlobal);
      traceback = text_or_type(S, -1, "traceback");
    });
  } catch (const ScriptingError& e) {
    return std::string("(traceback not readable: ") + e.what() + ")";
  }
  return traceback;
}

// A run past its time limit fails with the limit's message, whatever the
// script made of the error on its way out.
script_result_error run_failure(LuaState L, const std::string& script_path) {
  orv::print_line("lua error!");
  orv::print_line("lua error, top = " + std::to_string(gettop(L)));
  std::optional<TimeLimitFailure> past_limit = lua_time_failure(L);
  std::string message = past_limit ? std::move(past_limit->message) : text_or_type(L, -1, "error object");
  orv::print_line("lua error: " + message);
  std::string traceback = past_limit ? std::move(past_limit->traceback) : read_traceback(L);
  orv::print_line("traceback: " + traceback);
  return {"error running code (" + script_path + "):\n" + message, traceback};
}

// The compiled forms of chunks loaded before, by their exact text: the
// compiled form keeps the chunk name and every piece of debug information, so
// a chunk loaded from it cannot be told from one parsed anew. Only successful
// loads are kept; a handful of texts (the scripts and the traceback chunk).
class ChunkCache {
 public:
  std::shared_ptr<const std::string> find(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [known, compiled] : entries_)
      if (known == text) return compiled;
    return nullptr;
  }

  void keep(const std::string& text, std::string compiled) {
    auto entry = std::make_shared<const std::string>(std::move(compiled));
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& [known, kept] : entries_)
      if (known == text) return;
    if (entries_.size() == kEntries) entries_.pop_back();
    entries_.emplace(entries_.begin(), text, std::move(entry));
  }

 private:
  static constexpr std::size_t kEntries = 12;
  std::mutex mutex_;  // guards entries_
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> entries_;  // newest first
};

ChunkCache& chunk_cache() {
  static ChunkCache* const cache = new ChunkCache;  // never destroyed: runs may outlive static objects
  return *cache;
}

// loadstring, from the compiled form when the text loaded before.
int load_chunk(LuaState L, const std::string& text) {
  if (std::shared_ptr<const std::string> compiled = chunk_cache().find(text))
    return load(L, *compiled, "=compiled chunk");
  int status = loadstring(L, text);
  if (status != 0) return status;
  try {
    chunk_cache().keep(text, dump(L));
  } catch (const ScriptingError&) {
    // Not kept: the next run parses it again.
  }
  return status;
}

// The results of a run's script: all but the handler in slot 1.
ReturnedValues returned_values(LuaState L) {
  ReturnedValues values;
  int top = gettop(L);
  for (int i = 2; i <= top; ++i) values.push_back(text_at(L, i));
  return values;
}

}  // namespace

std::string time_limit_message(const std::string& script_path, std::chrono::seconds limit) {
  std::string name = script_path.substr(script_path.find_last_of('/') + 1);
  return name + " ran longer than " + std::to_string(limit.count()) + " s of Lua";
}

RunResult run_lua_code(const ScriptHostSettings& settings, std::string_view kind, const std::string& script_path,
                       const orv::RefType& ref, const orv::Params& globals) {
  std::vector<ScriptGlobal> views;
  views.reserve(globals.size());
  for (const auto& [name, value] : globals) views.push_back({name, &value});
  return run_lua_code(settings, kind, script_path, ref, views);
}

RunResult run_lua_code(const ScriptHostSettings& settings, std::string_view kind, const std::string& script_path,
                       const orv::RefType& ref, std::span<const ScriptGlobal> globals) {
  install_exception_text();
  log_run_start(ref, script_path, globals);
  std::shared_ptr<const std::string> script = read_script_file(script_path);
  // Made before the state and so gone after it: a finalizer run as the state
  // closes may still call the host functions, which refer to it.
  RunContext ctx{ref, settings};
  ScriptOutput output;
  // The state comes with the libraries open, the kind's functions registered
  // and the collector stopped, so that the libraries, registrations and globals
  // (a page of 50 KB) leave it no debt to work off during the script; the
  // script finds it as it finds a state that has not needed a collection yet.
  ScriptState state = new_script_state(function_set_of(kind));
  state.bind(ctx);
  LuaState L = state.get();
  // Made protected, as every host sequence that allocates: a state that cannot
  // take its run's files, globals or debug print fails the run.
  protect(L, [&](LuaState S) {
    output.route(S);
    set_script_globals(S, globals);
    register_debug_print(S, ref);
  });
  // The stack of a run, empty until here, on which what follows relies: slot 1
  // the traceback handler, which the script's call names, and the script's
  // error value or results from slot 2 on. A handler that does not load is the
  // host's failure.
  if (load_chunk(L, kTracebackChunk) != 0 || pcall(L, 0, 1, 0) != 0) throw_call_failure(L);
  state.limit_memory(settings.script_memory_bytes);
  int status = load_chunk(L, *script);
  if (status != 0) {
    state.lift_memory_limit();
    return load_failure(L, status, script_path);
  }
  gc(L, GCCONTROL::GCRESTART, 0);
  // Counted until the state is closed, so that nothing of the script's that
  // runs later (a metamethod the host's reading calls) escapes it.
  limit_lua_time(L, settings.script_time_limit, time_limit_message(script_path, settings.script_time_limit));
  status = pcall(L, 0, LUA_MULTRET, 1);  // the handler in slot 1
  // Nothing of the script's may run from here on: a collection step could call
  // a finalizer it left behind, outside any protected call.
  gc(L, GCCONTROL::GCSTOP, 0);
  // What the host reads next may allocate, and the collector cannot make room.
  state.lift_memory_limit();
  // The error's traceback is read through the globals, whose metamethods run.
  RunResult result = status != 0 ? RunResult(run_failure(L, script_path)) : RunResult(returned_values(L));
  // A close that would run nothing of the script's waits until the answer is out.
  if (state.closes_quietly()) close_after_answer(std::move(state));
  return result;
}

}  // namespace velmora::scripthost
