// The memory of one script state. A state allocates from a block cache of its
// own: freed blocks stay on lists by size class, and the cache outlives its
// state and goes to a later one, instead of giving its blocks back to the C heap
// (which would give them to the system and fault them in again on every run).
// The cache also counts what its state holds against the run's memory cap.
#pragma once

#include <array>
#include <cstddef>

namespace velmora::scripthost {

inline constexpr std::size_t kNoMemoryLimit = static_cast<std::size_t>(-1);

// Steps of 16 bytes up to 512 bytes, then powers of two up to 1 MB.
inline constexpr std::size_t kBlockClasses = 32 + 11;
// What one cache keeps at most between states; beyond it blocks are freed.
inline constexpr std::size_t kMaxKeptBytes = 4u << 20;

// Kept over the C library's malloc, realloc and free with the same accounting:
// there a run of a default script costs about half as much again, whatever the
// heap's trim and mapping settings (scripthost_bench).
class BlockCache {
 public:
  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() { trim(0); }

  // A new state starts counting from nothing, with the limit lifted.
  void reset_use();
  void set_limit(std::size_t bytes) { limit_ = bytes; }
  // While a state closes, every block it frees is kept, so that the C heap sees
  // none of them on the run's thread; trim gives the excess back later.
  void keep_all() { keep_all_ = true; }

  std::size_t kept() const { return kept_; }

  // What a cache keeps for the next state: all it has, unless that is more than
  // kMaxKeptBytes (a state closed over more): those blocks lie spread over all
  // the memory the run took, and the few kept would each hold a page of it.
  void settle();
  // Frees kept blocks, the largest first, until at most `bytes` are kept.
  void trim(std::size_t bytes);

  // Lua's allocation function: size 0 frees; Lua passes each block's size back.
  static void* allocate(void* ud, void* block, std::size_t old_size, std::size_t new_size);

 private:
  struct FreeBlock;
  void* take(std::size_t size);
  void give(void* block, std::size_t size);
  void* move(void* block, std::size_t old_size, std::size_t new_size);

  std::array<FreeBlock*, kBlockClasses> lists_{};
  std::size_t kept_ = 0;
  std::size_t used_ = 0;  // what the state holds, as Lua counts it
  std::size_t limit_ = kNoMemoryLimit;
  bool keep_all_ = false;
  std::size_t allocations_left_ = kNoMemoryLimit;  // before every growing one fails
};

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

}  // namespace velmora::scripthost
