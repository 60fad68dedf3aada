#include "scripthost/lua_memory.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "orv/console.h"
#include "orv/types.h"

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
  ~BlockCache() {
    for (FreeBlock*& list : lists_) {
      while (list != nullptr) std::free(std::exchange(list, list->next));
    }
  }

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
    if (c == kNoClass || kept_ + class_bytes(c) > kMaxKeptBytes) {
      std::free(block);
      return;
    }
    auto* free_block = static_cast<FreeBlock*>(block);
    free_block->next = lists_[c];
    lists_[c] = free_block;
    kept_ += class_bytes(c);
  }

  // Lua's allocation function: size 0 frees; Lua passes each block's size back.
  static void* allocate(void* ud, void* block, std::size_t old_size, std::size_t new_size) {
    auto* cache = static_cast<BlockCache*>(ud);
    if (new_size == 0) {
      if (block != nullptr) cache->give(block, old_size);
      return nullptr;
    }
    if (block == nullptr) return cache->take(new_size);
    std::size_t old_class = class_of(old_size);
    if (old_class != kNoClass && old_class == class_of(new_size)) return block;
    void* moved = cache->take(new_size);
    if (moved == nullptr) return new_size <= old_size ? block : nullptr;  // a smaller size fits the old block
    std::memcpy(moved, block, old_size < new_size ? old_size : new_size);
    cache->give(block, old_size);
    return moved;
  }

 private:
  std::array<FreeBlock*, kClasses> lists_{};
  std::size_t kept_ = 0;
};

namespace {

// States made ahead: enough for the four runs of a page twice over. The maker
// is woken once fewer than kRefillBelow are left, so that a page's runs cost it
// about one wake-up, not four.
constexpr std::size_t kReadyStates = 8;
constexpr std::size_t kRefillBelow = 5;
// Caches kept for states still to be made, beyond those of the ready states.
constexpr std::size_t kSpareCaches = 4;

ScriptState open_state(std::unique_ptr<BlockCache> cache) {
  scripting::UniqueState state = scripting::make_state(&BlockCache::allocate, cache.get());
  // The collector waits from the start: the host goes on building the state
  // for the run, and the run starts it again once the script is loaded.
  scripting::gc(state.get(), scripting::GCCONTROL::GCSTOP, 0);
  scripting::openlibs(state.get());
  return ScriptState(std::move(cache), std::move(state));
}

// Keeps a few states ready on a thread of its own, and the caches of closed
// states for the states it makes next.
class StateMaker {
 public:
  StateMaker() : thread_([this] { run(); }) {}

  ScriptState take() {
    std::unique_ptr<BlockCache> cache;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!ready_.empty()) {
        ScriptState state = std::move(ready_.front());
        ready_.pop_front();
        if (ready_.size() < kRefillBelow) wanted_.notify_one();
        return state;
      }
      cache = spare_cache();
    }
    wanted_.notify_one();
    return open_state(std::move(cache));
  }

  void give_back(std::unique_ptr<BlockCache> cache) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (spare_.size() < kSpareCaches) spare_.push_back(std::move(cache));
  }

 private:
  // Under mutex_.
  std::unique_ptr<BlockCache> spare_cache() {
    if (spare_.empty()) return std::make_unique<BlockCache>();
    std::unique_ptr<BlockCache> cache = std::move(spare_.front());
    spare_.pop_front();
    return cache;
  }

  void run() {
    try {
      for (;;) {
        std::unique_ptr<BlockCache> cache;
        {
          std::unique_lock<std::mutex> guard(mutex_);
          // Woken below kRefillBelow, it fills up to kReadyStates.
          wanted_.wait(guard, [this] { return ready_.size() < (filling_ ? kReadyStates : kRefillBelow); });
          filling_ = ready_.size() + 1 < kReadyStates;
          cache = spare_cache();
        }
        ScriptState state = open_state(std::move(cache));
        std::lock_guard<std::mutex> guard(mutex_);
        ready_.push_back(std::move(state));
      }
    } catch (const std::exception& e) {
      // Runs make their own states from now on, and report what fails there.
      orv::print_line("script state maker: " + orv::show_exception(e));
    } catch (...) {
      orv::print_line("script state maker: unknown error");
    }
  }

  std::mutex mutex_;  // guards ready_, spare_ and filling_
  std::condition_variable wanted_;
  std::deque<ScriptState> ready_;
  std::deque<std::unique_ptr<BlockCache>> spare_;
  bool filling_ = true;  // the maker goes on until kReadyStates are ready
  std::thread thread_;  // last: it starts once the queues exist; never joined
};

// Never destroyed (nor its thread joined): a state may be closed on a thread
// that outlives the static objects of the process.
StateMaker& maker() {
  static StateMaker* const instance = new StateMaker;
  return *instance;
}

}  // namespace

ScriptState::ScriptState(std::unique_ptr<BlockCache> cache, scripting::UniqueState state)
    : cache_(std::move(cache)), state_(std::move(state)) {}

ScriptState::ScriptState(ScriptState&& other) noexcept = default;

ScriptState::~ScriptState() {
  if (!cache_) return;
  state_.reset();
  maker().give_back(std::move(cache_));
}

ScriptState new_script_state() { return maker().take(); }

}  // namespace velmora::scripthost
