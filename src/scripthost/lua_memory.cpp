#include "scripthost/lua_memory.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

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
// What one thread keeps at most between runs; beyond it blocks are freed.
constexpr std::size_t kMaxKeptBytes = 8u << 20;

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

}  // namespace

scripting::UniqueState new_script_state() {
  thread_local BlockCache cache;
  return scripting::make_state(&BlockCache::allocate, &cache);
}

}  // namespace velmora::scripthost
