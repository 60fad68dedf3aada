#include "scripthost/script_state.h"

#include <utility>

#include "orv/deferred_work.h"
#include "scripthost/states_ahead.h"
#include "scripting/lua_call.h"

namespace velmora::scripthost {

ScriptState::ScriptState(std::unique_ptr<BlockCache> cache, std::unique_ptr<RunSlot> slot,
                         scripting::UniqueState state, scripting::FinalizerWatch watch)
    : cache_(std::move(cache)), slot_(std::move(slot)), state_(std::move(state)), watch_(std::move(watch)) {}

ScriptState::ScriptState(ScriptState&& other) noexcept = default;

ScriptState::~ScriptState() {
  if (!cache_) return;
  cache_->set_limit(limit_);
  cache_->keep_all();
  state_.reset();
  slot_->bind(nullptr);
  give_back_cache(std::move(cache_));
}

void ScriptState::limit_memory(std::size_t bytes) {
  limit_ = bytes;
  cache_->set_limit(bytes);
}

void ScriptState::lift_memory_limit() { cache_->set_limit(kNoMemoryLimit); }

// When a close may wait. Closing a state runs the "__gc" of each userdata that
// has one, the newest first and with hooks off, and nothing else; waiting then
// changes nothing a script, the console or a file could tell when each of those
// finalizers is the host's own bookkeeping. Those a state is made with
// (open_state) are: the close marker's and the host functions'
// (scripting/host_function.cpp), which only release the handles; and the io
// library's standard files', whose close function does nothing, so it does
// not touch the run's own files (script_output.cpp), freed by then. A script
// can add a finalizer only by making a userdata or by giving one a metatable
// or an environment, which the library does only in newproxy, io.open,
// io.lines, io.input, io.output, io.tmpfile, debug.setmetatable and
// debug.setfenv (io.popen is taken out by scripting/lua_api.cpp), or by
// changing the tables that hold the finalizers it was made with; no host
// function does either. The FinalizerWatch (scripting/finalizer_watch.cpp)
// puts stand-ins in place of those functions, which count every call, however
// it is made, where no script can reach, and compares those tables. A
// precompiled chunk does what its source would; only a forged one could do
// more, by breaking Lua's memory safety, which nothing inside the process can
// vouch for. run_lua_code (script_run.cpp) asks once nothing of its script's
// can run any more, and gives a state that may wait to close_after_answer;
// it closes any other before it returns, so that a file the script left open
// is written out and its finalizers have run by then.
bool ScriptState::closes_quietly() const {
  // The comparison pushes names a script may have let go: a state short of
  // memory closes now.
  bool unchanged = false;
  try {
    scripting::protect(state_.get(), [&](scripting::LuaState S) { unchanged = watch_.unchanged(S); });
  } catch (const scripting::ScriptingError&) {
    return false;
  }
  return unchanged;
}

namespace {

// A state whose close waits on the thread's deferred work.
struct PutOffState final : orv::DeferredObject {
  explicit PutOffState(ScriptState s) : state(std::move(s)) {}
  ScriptState state;
};

}  // namespace

void close_after_answer(ScriptState state) {
  state.unbind();
  orv::put_off_delete(std::make_unique<PutOffState>(std::move(state)));
}

}  // namespace velmora::scripthost
