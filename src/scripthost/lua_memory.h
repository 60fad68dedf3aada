// The memory of script states. Every run builds a fresh state and drops it
// again, so its blocks are kept per thread and handed to the next run instead
// of going back to the C heap, which would give them to the system and fault
// them in again on every run. Scripts see nothing of it.
#pragma once

#include "scripting/lua_api.h"

namespace velmora::scripthost {

// A new state whose allocations come from the calling thread's block cache; it
// must be closed on the same thread.
scripting::UniqueState new_script_state();

}  // namespace velmora::scripthost
