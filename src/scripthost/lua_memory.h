// The states of script runs. Every run gets a fresh state and drops it again.
// Each state allocates from a block cache of its own, which outlives it and is
// handed to a later state instead of giving its blocks back to the C heap (which
// would give them to the system and fault them in again on every run). A thread
// makes states ahead once its request is answered (a refill on its deferred
// work, orv/deferred_work.h), with the standard libraries open and the set's
// host functions registered as a run would register them, so that its next runs
// find them ready; the caches it no longer needs are freed then too. Scripts see
// nothing of it.
#pragma once

#include <cstddef>
#include <memory>

#include "scripthost/host_functions.h"
#include "scripting/finalizer_watch.h"
#include "scripting/lua_api.h"

namespace velmora::scripthost {

class BlockCache;

inline constexpr std::size_t kNoMemoryLimit = static_cast<std::size_t>(-1);

// A state that no script has run in yet: the standard libraries are open, the
// console print, the common functions and the set's own are registered, and the
// collector is stopped. One thread at a time may use it; any thread may close it.
class ScriptState {
 public:
  ScriptState(std::unique_ptr<BlockCache> cache, std::unique_ptr<RunSlot> slot, scripting::UniqueState state,
              scripting::FinalizerWatch watch);
  // Closes the state (its finalizers still find the bound run), then gives its
  // blocks to a later state.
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

// A state of the function set (function_set_of) this thread made ahead, else
// one made now (whose failure raises as scripting::openlibs does). Once this
// thread drains its deferred work, it makes again, for each set, as many states
// as its runs took since its last drain (a few at most), and frees the caches
// beyond those kept; a state that cannot be made then is left to the run that
// needs it.
ScriptState new_script_state(int set);

// A state whose close runs nothing of a script's (closes_quietly) is put off on
// the thread's deferred work and closed once the answer is out, before the
// states made then; a few wait at most, beyond them the oldest closes now.
void close_after_answer(ScriptState state);

// While it lives, the states this thread makes from now on (not those made
// ahead before) let their first `allowed` growing allocations through and fail
// every later one, as a heap that has run out does; for tests of the host under
// memory pressure, whose every step can be made to meet the failure.
class AllocationFailureScope {
 public:
  explicit AllocationFailureScope(std::size_t allowed);
  ~AllocationFailureScope();
  AllocationFailureScope(const AllocationFailureScope&) = delete;
  AllocationFailureScope& operator=(const AllocationFailureScope&) = delete;

 private:
  std::size_t before_;
};

// What the caches of this thread's closed states keep for its next states, in
// bytes: after the thread's drain at most 16 MB (four caches of 4 MB).
std::size_t spare_block_bytes();

}  // namespace velmora::scripthost
