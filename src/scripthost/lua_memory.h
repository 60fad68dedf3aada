// The states of script runs. Every run gets a fresh state and drops it again.
// Each state allocates from a block cache of its own, which outlives it and is
// handed to a later state instead of giving its blocks back to the C heap (which
// would give them to the system and fault them in again on every run). States
// are made ahead on a thread of their own for each function set, with the
// standard libraries open and the set's host functions registered as a run
// would register them, so that a run rarely waits for one; what a closed state
// leaves beyond what a cache keeps is freed there too. Scripts see nothing of it.
#pragma once

#include <cstddef>
#include <memory>

#include "scripthost/host_functions.h"
#include "scripting/lua_api.h"

namespace velmora::scripthost {

class BlockCache;

inline constexpr std::size_t kNoMemoryLimit = static_cast<std::size_t>(-1);

// A state that no script has run in yet: the standard libraries are open, the
// console print, the common functions and the set's own are registered, and the
// collector is stopped. One thread at a time may use it; any thread may close it.
class ScriptState {
 public:
  ScriptState(std::unique_ptr<BlockCache> cache, std::unique_ptr<RunSlot> slot, scripting::UniqueState state);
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

  // Allocations that would take the state beyond this many bytes fail as Lua's
  // "not enough memory", from now on and while the state closes.
  void limit_memory(std::size_t bytes);
  // Lifts the limit until the state closes, for what the host itself reads.
  void lift_memory_limit();

 private:
  std::unique_ptr<BlockCache> cache_;  // declared first: the state goes before it
  std::unique_ptr<RunSlot> slot_;
  scripting::UniqueState state_;
  std::size_t limit_ = kNoMemoryLimit;
};

// A made-ahead state of the function set (function_set_of) when one is ready,
// else one made now on this thread (whose failure raises as scripting::openlibs
// does).
ScriptState new_script_state(int set);

// Wakes the maker when a set is short of its made-ahead states, to make them on
// its own thread; the server calls it once a request's answer has gone out, so
// that the next page's runs find theirs ready and wake nothing.
void top_up_script_states();

}  // namespace velmora::scripthost
