// States made ahead. A thread makes script states ahead once its request is
// answered (a refill on its deferred work, orv/deferred_work.h), with the
// standard libraries open and the set's host functions registered as a run
// would register them, so that its next runs find them ready; it keeps the
// block caches its closed states left for them, and frees the caches it no
// longer needs then too. Scripts see nothing of it.
#pragma once

#include <cstddef>
#include <memory>

#include "scripthost/block_cache.h"
#include "scripthost/script_state.h"

namespace velmora::scripthost {

// A state of the function set (function_set_of) this thread made ahead, else
// one made now (whose failure raises as scripting::openlibs does). Once this
// thread drains its deferred work, it makes again, for each set, as many states
// as its runs took since its last drain (a few at most), and frees the caches
// beyond those kept; a state that cannot be made then is left to the run that
// needs it.
ScriptState new_script_state(int set);

// Gives the cache of a closed state to this thread's next states; after the
// thread's states have gone, or without room for it, the cache is freed.
void give_back_cache(std::unique_ptr<BlockCache> cache) noexcept;

// What the caches of this thread's closed states keep for its next states, in
// bytes: after the thread's drain at most 16 MB (four caches of 4 MB).
std::size_t spare_block_bytes();

}  // namespace velmora::scripthost
