// The state of one script run. Every run gets a fresh state and drops it
// again; a state whose close would run nothing of its script's is closed once
// the answer is out, on the thread's deferred work (orv/deferred_work.h).
#pragma once

#include <cstddef>
#include <memory>

#include "scripthost/block_cache.h"
#include "scripthost/host_functions.h"
#include "scripting/finalizer_watch.h"
#include "scripting/lua_api.h"

namespace velmora::scripthost {

// A state that no script has run in yet: the standard libraries are open, the
// console print, the common functions and the set's own are registered, and the
// collector is stopped. One thread at a time may use it; any thread may close it.
class ScriptState {
 public:
  ScriptState(std::unique_ptr<BlockCache> cache, std::unique_ptr<RunSlot> slot, scripting::UniqueState state,
              scripting::FinalizerWatch watch);
  // Closes the state (its finalizers still find the bound run), then gives its
  // blocks to a later state (give_back_cache).
  ~ScriptState();
  ScriptState(ScriptState&&) noexcept;
  ScriptState& operator=(ScriptState&&) = delete;
  ScriptState(const ScriptState&) = delete;
  ScriptState& operator=(const ScriptState&) = delete;

  scripting::LuaState get() const { return state_.get(); }

  // The run the host functions serve until the state closes; it must outlive
  // this state.
  void bind(const RunContext& ctx) { slot_->bind(&ctx); }
  void unbind() { slot_->bind(nullptr); }

  // Whether closing the state would run nothing but the host's own bookkeeping,
  // so that the close may wait until the answer is out.
  bool closes_quietly() const;

  // Allocations that would take the state beyond this many bytes fail as Lua's
  // "not enough memory", from now on and while the state closes.
  void limit_memory(std::size_t bytes);
  // Lifts the limit until the state closes, for what the host itself reads.
  void lift_memory_limit();

 private:
  std::unique_ptr<BlockCache> cache_;  // declared first: the state goes before it
  std::unique_ptr<RunSlot> slot_;
  scripting::UniqueState state_;
  scripting::FinalizerWatch watch_;
  std::size_t limit_ = kNoMemoryLimit;
};

// A state whose close runs nothing of a script's (closes_quietly) is put off on
// the thread's deferred work and closed once the answer is out, before the
// states made then; a few wait at most, beyond them the oldest closes now.
void close_after_answer(ScriptState state);

}  // namespace velmora::scripthost
