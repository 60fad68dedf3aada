// The states of script runs. Every run gets a fresh state and drops it again.
// Each state allocates from a block cache of its own, which outlives it and is
// handed to a later state instead of giving its blocks back to the C heap (which
// would give them to the system and fault them in again on every run). States
// are made ahead, with the standard libraries open, on a thread of their own,
// so that a run rarely waits for one. Scripts see nothing of it.
#pragma once

#include <memory>

#include "scripting/lua_api.h"

namespace velmora::scripthost {

class BlockCache;

// A state that no script has run in yet: the standard libraries are open and the
// collector is stopped. One thread at a time may use it; any thread may close it.
class ScriptState {
 public:
  ScriptState(std::unique_ptr<BlockCache> cache, scripting::UniqueState state);
  ~ScriptState();  // closes the state, then gives its blocks to a later state
  ScriptState(ScriptState&&) noexcept;
  ScriptState& operator=(ScriptState&&) = delete;
  ScriptState(const ScriptState&) = delete;
  ScriptState& operator=(const ScriptState&) = delete;

  scripting::LuaState get() const { return state_.get(); }

 private:
  std::unique_ptr<BlockCache> cache_;  // declared first: the state goes before it
  scripting::UniqueState state_;
};

// A made-ahead state when one is ready, else one made now on this thread (whose
// failure raises as scripting::openlibs does).
ScriptState new_script_state();

}  // namespace velmora::scripthost
