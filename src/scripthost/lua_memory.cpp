#include "scripthost/lua_memory.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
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

// Blocks of the same size class on a list threaded through the blocks
// themselves, so that keeping a block never allocates.
struct FreeBlock {
  FreeBlock* next;
};

// Size classes: steps of 16 bytes up to 512 bytes, then powers of two up to
// 1 MB; larger blocks go straight to the C heap.
constexpr std::size_t kStep = 16;
constexpr std::size_t kSmallLimit = 512;
constexpr std::size_t kSmallClasses = kSmallLimit / kStep;
constexpr std::size_t kLargeClasses = 11;  // 1 KB ... 1 MB
constexpr std::size_t kClasses = kSmallClasses + kLargeClasses;
constexpr std::size_t kNoClass = kClasses;
// What one cache keeps at most between states; beyond it blocks are freed.
constexpr std::size_t kMaxKeptBytes = 4u << 20;

std::size_t class_of(std::size_t size) {
  if (size <= kSmallLimit) return (size + kStep - 1) / kStep - 1;
  std::size_t bytes = 2 * kSmallLimit;
  for (std::size_t c = kSmallClasses; c < kClasses; ++c, bytes *= 2)
    if (size <= bytes) return c;
  return kNoClass;
}

std::size_t class_bytes(std::size_t c) {
  return c < kSmallClasses ? (c + 1) * kStep : (2 * kSmallLimit) << (c - kSmallClasses);
}

// The growing allocations a state made on this thread gets before every one
// fails (kNoMemoryLimit: no such count); see AllocationFailureScope.
thread_local std::size_t allocations_before_failure = kNoMemoryLimit;

}  // namespace

// Kept over the C library's malloc, realloc and free with the same accounting:
// there a run of a default script costs about half as much again, whatever the
// heap's trim and mapping settings (scripthost_bench).
class BlockCache {
 public:
  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() { trim(0); }

  void* take(std::size_t size) {
    std::size_t c = class_of(size);
    if (c == kNoClass) return std::malloc(size);
    if (FreeBlock* block = lists_[c]) {
      lists_[c] = block->next;
      kept_ -= class_bytes(c);
      return block;
    }
    return std::malloc(class_bytes(c));
  }

  void give(void* block, std::size_t size) {
    std::size_t c = class_of(size);
    if (c == kNoClass || (!keep_all_ && kept_ + class_bytes(c) > kMaxKeptBytes)) {
      std::free(block);
      return;
    }
    auto* free_block = static_cast<FreeBlock*>(block);
    free_block->next = lists_[c];
    lists_[c] = free_block;
    kept_ += class_bytes(c);
  }

  // A new state starts counting from nothing, with the limit lifted.
  void reset_use() {
    used_ = 0;
    limit_ = kNoMemoryLimit;
    keep_all_ = false;
    allocations_left_ = allocations_before_failure;
  }
  void set_limit(std::size_t bytes) { limit_ = bytes; }
  // While a state closes, every block it frees is kept, so that the C heap sees
  // none of them on the run's thread; trim gives the excess back later.
  void keep_all() { keep_all_ = true; }

  std::size_t kept() const { return kept_; }

  // What a cache keeps for the next state: all it has, unless that is more than
  // kMaxKeptBytes (a state closed over more): those blocks lie spread over all
  // the memory the run took, and the few kept would each hold a page of it.
  void settle() {
    if (kept_ > kMaxKeptBytes) trim(0);
  }

  // Frees kept blocks, the largest first, until at most `bytes` are kept.
  void trim(std::size_t bytes) {
    for (std::size_t c = kClasses; c-- > 0 && kept_ > bytes;) {
      while (lists_[c] != nullptr && kept_ > bytes) {
        std::free(std::exchange(lists_[c], lists_[c]->next));
        kept_ -= class_bytes(c);
      }
    }
  }

  // Lua's allocation function: size 0 frees; Lua passes each block's size back.
  static void* allocate(void* ud, void* block, std::size_t old_size, std::size_t new_size) {
    auto* cache = static_cast<BlockCache*>(ud);
    if (block == nullptr) old_size = 0;
    if (new_size == 0) {
      if (block != nullptr) cache->give(block, old_size);
      cache->used_ -= old_size;
      return nullptr;
    }
    // Only growth can pass the limit: Lua takes a failed shrink for a failure.
    if (new_size > old_size) {
      if (new_size - old_size > cache->limit_ - std::min(cache->used_, cache->limit_)) return nullptr;
      if (cache->allocations_left_ == 0) return nullptr;
      if (cache->allocations_left_ != kNoMemoryLimit) --cache->allocations_left_;
    }
    void* result = cache->move(block, old_size, new_size);
    if (result != nullptr) cache->used_ = cache->used_ - old_size + new_size;
    return result;
  }

 private:
  void* move(void* block, std::size_t old_size, std::size_t new_size) {
    if (block == nullptr) return take(new_size);
    std::size_t old_class = class_of(old_size);
    if (old_class != kNoClass && old_class == class_of(new_size)) return block;
    void* moved = take(new_size);
    if (moved == nullptr) return new_size <= old_size ? block : nullptr;  // a smaller size fits the old block
    std::memcpy(moved, block, old_size < new_size ? old_size : new_size);
    give(block, old_size);
    return moved;
  }

  std::array<FreeBlock*, kClasses> lists_{};
  std::size_t kept_ = 0;
  std::size_t used_ = 0;  // what the state holds, as Lua counts it
  std::size_t limit_ = kNoMemoryLimit;
  bool keep_all_ = false;
  std::size_t allocations_left_ = kNoMemoryLimit;  // before every growing one fails
};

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
  if (!t_states_ended) thread_states().give_back(std::move(cache_));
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

AllocationFailureScope::AllocationFailureScope(std::size_t allowed) : before_(allocations_before_failure) {
  allocations_before_failure = allowed;
}

AllocationFailureScope::~AllocationFailureScope() { allocations_before_failure = before_; }

ScriptState new_script_state(int set) { return thread_states().take(set); }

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

std::size_t spare_block_bytes() { return thread_states().kept_bytes(); }

}  // namespace velmora::scripthost
