// What the binding keeps of one state where no script can reach it. It travels
// as the state's allocator data, made with the state and freed after its close:
// a script can rewrite the registry, upvalues, environments and metatables, but
// nothing it does stands in for this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "scripting/host_function.h"
#include "scripting/time_limit.h"

namespace velmora::scripting {

// The handle in a host function's userdata block. It is shared so that a call in
// progress keeps its function alive even when the userdata is collected meanwhile.
using HostHandle = std::shared_ptr<const RawHostFunction>;

// The library functions a FinalizerWatch puts stand-ins in place of.
inline constexpr std::size_t kUserdataMakers = 8;

struct StateData {
  StateData(lua_Alloc allocate, void* ud) : allocate(allocate), ud(ud) {}
  StateData(const StateData&) = delete;
  StateData& operator=(const StateData&) = delete;
  // Releases the handles whose blocks went without "__gc", once the state is
  // closed and nothing of it can call them any more.
  ~StateData() {
    for (const HostHandle* handle : handles) delete handle;
  }

  lua_Alloc allocate;  // the state's own allocation function and its data
  void* ud;
  // Set by the time limit's hook so that the growing allocation it makes
  // next fails (time_limit.h); beside the allocator, read at every allocation.
  bool fail_next_growth = false;
  // Handles not yet released. A script can put any userdata where a host
  // function is looked for; only a block that holds a listed handle is one.
  std::unordered_set<const HostHandle*> handles;
  // The library's own functions behind the state's watched stand-ins (null
  // until the watch puts them in place), and the stand-ins' calls so far.
  std::array<lua_CFunction, kUserdataMakers> makers{};
  std::uint64_t maker_calls = 0;
  // The limit on the state's Lua time; it lasts until the state is closed.
  TimeLimit time;
};

// The data of a state made by newstate (from any of its threads); nullptr for
// a state made otherwise.
StateData* state_data(lua_State* L);

}  // namespace velmora::scripting
