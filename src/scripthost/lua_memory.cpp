#include "scripthost/lua_memory.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "orv/console.h"
#include "orv/types.h"
#include "scripthost/function_sets.h"
#include "scripting/host_function.h"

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

}  // namespace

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
  }
  void set_limit(std::size_t bytes) { limit_ = bytes; }
  // While a state closes, every block it frees is kept, so that the C heap sees
  // none of them on the run's thread; trim gives the excess back later.
  void keep_all() { keep_all_ = true; }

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
    if (new_size > old_size && new_size - old_size > cache->limit_ - std::min(cache->used_, cache->limit_))
      return nullptr;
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
};

namespace {

// States made ahead for each function set: a page's runs take one of three sets
// (two runs of the request set on some pages). The maker is woken once an
// answer has gone out and fills every set up to kReadyStates, so that a page's
// runs find their states ready and wake no other thread on the way; a run that
// finds its set empty wakes it at once.
constexpr std::size_t kReadyStates = 4;
// Caches kept for states still to be made, beyond those of the ready states.
constexpr std::size_t kSpareCaches = 8;

ScriptState open_state(std::unique_ptr<BlockCache> cache, int set) {
  cache->reset_use();
  auto slot = std::make_unique<RunSlot>();
  scripting::UniqueState state = scripting::make_state(&BlockCache::allocate, cache.get());
  scripting::LuaState L = state.get();
  // The collector waits from the start: the host goes on building the state
  // for the run, and the run starts it again once the script is loaded.
  scripting::gc(L, scripting::GCCONTROL::GCSTOP, 0);
  scripting::openlibs(L);
  // The registrations of a run, in its order, up to its globals.
  register_console_print(L);
  register_common_functions(L, *slot);
  register_script_functions(set, L, *slot);
  scripting::release_host_functions_together(L);
  return ScriptState(std::move(cache), std::move(slot), std::move(state));
}

// Keeps a few states ready for each set on a thread of its own, and the
// caches of closed states for the states it makes next.
class StateMaker {
 public:
  StateMaker() : thread_([this] { run(); }) {}

  ScriptState take(int set) {
    std::unique_ptr<BlockCache> cache;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      std::deque<ScriptState>& ready = ready_[set];
      if (!ready.empty()) {
        ScriptState state = std::move(ready.front());
        ready.pop_front();
        return state;
      }
      cache = spare_cache();
      wanted_ = true;
    }
    wake_.notify_one();
    cache->trim(kMaxKeptBytes);
    return open_state(std::move(cache), set);
  }

  // Wakes the maker when a set is short of kReadyStates.
  void top_up() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!short_set()) return;
      wanted_ = true;
    }
    wake_.notify_one();
  }

  // The maker trims or frees it, off the run's thread.
  void give_back(std::unique_ptr<BlockCache> cache) {
    std::lock_guard<std::mutex> guard(mutex_);
    spare_.push_back(std::move(cache));
  }

 private:
  // Under mutex_.
  std::unique_ptr<BlockCache> spare_cache() {
    if (spare_.empty()) return std::make_unique<BlockCache>();
    std::unique_ptr<BlockCache> cache = std::move(spare_.front());
    spare_.pop_front();
    return cache;
  }

  // Under mutex_: the set with the fewest ready states, while one is short.
  std::optional<int> short_set() const {
    std::optional<int> found;
    for (int set = 0; set < kFunctionSets; ++set)
      if (ready_[set].size() < kReadyStates && (!found || ready_[set].size() < ready_[*found].size())) found = set;
    return found;
  }

  void run() {
    try {
      for (;;) {
        std::unique_ptr<BlockCache> cache;
        std::deque<std::unique_ptr<BlockCache>> excess;
        int set;
        {
          std::unique_lock<std::mutex> guard(mutex_);
          std::optional<int> wanted;
          wake_.wait(guard, [&] { return wanted_ && (wanted = short_set()).has_value(); });
          set = *wanted;
          cache = spare_cache();
          while (spare_.size() > kSpareCaches) {
            excess.push_back(std::move(spare_.back()));
            spare_.pop_back();
          }
        }
        excess.clear();
        cache->trim(kMaxKeptBytes);
        ScriptState state = open_state(std::move(cache), set);
        std::lock_guard<std::mutex> guard(mutex_);
        ready_[set].push_back(std::move(state));
        if (!short_set()) wanted_ = false;
      }
    } catch (const std::exception& e) {
      // Runs make their own states from now on, and report what fails there.
      orv::print_line("script state maker: " + orv::show_exception(e));
    } catch (...) {
      orv::print_line("script state maker: unknown error");
    }
  }

  std::mutex mutex_;  // guards ready_, spare_ and wanted_
  std::condition_variable wake_;
  std::array<std::deque<ScriptState>, kFunctionSets> ready_;
  std::deque<std::unique_ptr<BlockCache>> spare_;
  bool wanted_ = true;  // the maker goes on until every set has kReadyStates
  std::thread thread_;  // last: it starts once the queues exist; never joined
};

// Never destroyed (nor its thread joined): a state may be closed on a thread
// that outlives the static objects of the process.
StateMaker& maker() {
  static StateMaker* const instance = new StateMaker;
  return *instance;
}

}  // namespace

ScriptState::ScriptState(std::unique_ptr<BlockCache> cache, std::unique_ptr<RunSlot> slot,
                         scripting::UniqueState state)
    : cache_(std::move(cache)), slot_(std::move(slot)), state_(std::move(state)) {}

ScriptState::ScriptState(ScriptState&& other) noexcept = default;

ScriptState::~ScriptState() {
  if (!cache_) return;
  cache_->set_limit(limit_);
  cache_->keep_all();
  state_.reset();
  slot_->bind(nullptr);
  maker().give_back(std::move(cache_));
}

void ScriptState::limit_memory(std::size_t bytes) {
  limit_ = bytes;
  cache_->set_limit(bytes);
}

void ScriptState::lift_memory_limit() { cache_->set_limit(kNoMemoryLimit); }

ScriptState new_script_state(int set) { return maker().take(set); }

void top_up_script_states() { maker().top_up(); }

}  // namespace velmora::scripthost
