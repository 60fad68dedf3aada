#include "scripthost/states_ahead.h"

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "orv/deferred_work.h"
#include "scripthost/function_sets.h"
#include "scripting/host_function.h"
#include "scripting/lua_call.h"

namespace velmora::scripthost {

namespace {

// States are made ahead on the thread that runs them, once its request has been
// answered: made, run and closed on one processor, a state's blocks are in that
// processor's caches, where a state made on another thread would have its run
// and its close fetch every block it touches from there. Each set gets what the
// last request took of it, up to kReadyStates.
constexpr std::size_t kReadyStates = 4;
// Caches of closed states kept for the states made next.
constexpr std::size_t kSpareCaches = 4;
// So between requests a thread keeps at most kReadyStates states a set (each
// about the size of a state nothing has run in), kSpareCaches caches of at most
// kMaxKeptBytes each, and orv::kPutOffDeletes states whose close waits on its
// deferred work until its next answer; a thread that ends frees them all.

ScriptState open_state(std::unique_ptr<BlockCache> cache, int set) {
  cache->reset_use();
  auto slot = std::make_unique<RunSlot>();
  scripting::UniqueState state = scripting::make_state(&BlockCache::allocate, cache.get());
  scripting::LuaState L = state.get();
  // The collector waits from the start: the host goes on building the state
  // for the run, and the run starts it again once the script is loaded.
  scripting::gc(L, scripting::GCCONTROL::GCSTOP, 0);
  scripting::openlibs(L);
  scripting::restrict_debug_library(L);
  // The registrations of a run, in its order, up to its globals; protected, so
  // that an allocation failing there leaves the state unmade instead of ending
  // the process.
  scripting::FinalizerWatch watch;
  scripting::protect(L, [&](scripting::LuaState S) {
    register_console_print(S);
    register_common_functions(S, *slot);
    register_script_functions(set, S, *slot);
    scripting::release_host_functions_together(S);
    watch = scripting::FinalizerWatch::of(S);
  });
  return ScriptState(std::move(cache), std::move(slot), std::move(state), std::move(watch));
}

class ThreadStates;
ThreadStates& thread_states();

// Whether this thread's states have gone with the thread: a close put off on
// its deferred work may come after them.
thread_local bool t_states_ended = false;

// One thread's made-ahead states and the caches its closed states left.
class ThreadStates {
 public:
  ThreadStates() = default;
  ThreadStates(const ThreadStates&) = delete;
  ThreadStates& operator=(const ThreadStates&) = delete;
  // The states close first; what they give back meanwhile is freed at once.
  ~ThreadStates() {
    ending_ = true;
    for (auto& ready : ready_) ready.clear();
    spare_.clear();
    t_states_ended = true;
  }

  // The newest ready state of the set, else one made now. What was taken is
  // made again once the answer is out.
  ScriptState take(int set) {
    static const char refill_key = 0;
    orv::put_off_refill([] { thread_states().top_up(); }, &refill_key);
    taken_[set] = std::min(taken_[set] + 1, kReadyStates);
    std::vector<ScriptState>& ready = ready_[set];
    if (ready.empty()) return open_state(spare_cache(), set);
    ScriptState state = std::move(ready.back());
    ready.pop_back();
    return state;
  }

  // Called from a state's destructor, so it must not raise: a cache that finds
  // no room among the spares is freed at once.
  void give_back(std::unique_ptr<BlockCache> cache) noexcept {
    if (ending_) return;
    try {
      spare_.push_back(std::move(cache));
    } catch (const std::bad_alloc&) {
    }
  }

  // Makes what the runs since the last call took, and frees the caches beyond
  // those kept. A state that cannot be made now is made by the run that needs
  // it. It runs after the thread's put-off closes, so that the states made
  // now take their blocks.
  void top_up() {
    try {
      for (int set = 0; set < kFunctionSets; ++set) {
        while (ready_[set].size() < taken_[set]) ready_[set].push_back(open_state(spare_cache(), set));
        taken_[set] = 0;
      }
    } catch (const std::exception&) {
      taken_.fill(0);
    }
    if (spare_.size() > kSpareCaches) spare_.erase(spare_.begin(), spare_.end() - kSpareCaches);
    // A state that closed over its cap's worth of blocks left them all here.
    for (auto& cache : spare_) cache->settle();
  }

  std::size_t kept_bytes() const {
    std::size_t bytes = 0;
    for (const auto& cache : spare_) bytes += cache->kept();
    return bytes;
  }

 private:
  std::unique_ptr<BlockCache> spare_cache() {
    if (spare_.empty()) return std::make_unique<BlockCache>();
    std::unique_ptr<BlockCache> cache = std::move(spare_.back());
    spare_.pop_back();
    cache->settle();
    return cache;
  }

  std::array<std::vector<ScriptState>, kFunctionSets> ready_;
  std::array<std::size_t, kFunctionSets> taken_{};
  std::vector<std::unique_ptr<BlockCache>> spare_;  // the newest last
  bool ending_ = false;
};

ThreadStates& thread_states() {
  thread_local ThreadStates states;
  return states;
}

}  // namespace

ScriptState new_script_state(int set) { return thread_states().take(set); }

void give_back_cache(std::unique_ptr<BlockCache> cache) noexcept {
  if (!t_states_ended) thread_states().give_back(std::move(cache));
}

std::size_t spare_block_bytes() { return thread_states().kept_bytes(); }

}  // namespace velmora::scripthost
