#include "scripthost/block_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace velmora::scripthost {

// Blocks of the same size class on a list threaded through the blocks
// themselves, so that keeping a block never allocates.
struct BlockCache::FreeBlock {
  FreeBlock* next;
};

namespace {

// Size classes: steps of 16 bytes up to 512 bytes, then powers of two up to
// 1 MB; larger blocks go straight to the C heap.
constexpr std::size_t kStep = 16;
constexpr std::size_t kSmallLimit = 512;
constexpr std::size_t kSmallClasses = kSmallLimit / kStep;
constexpr std::size_t kLargeClasses = 11;  // 1 KB ... 1 MB
constexpr std::size_t kClasses = kSmallClasses + kLargeClasses;
constexpr std::size_t kNoClass = kClasses;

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

static_assert(kClasses == kBlockClasses);

// The growing allocations a state made on this thread gets before every one
// fails (kNoMemoryLimit: no such count); see AllocationFailureScope.
thread_local std::size_t allocations_before_failure = kNoMemoryLimit;

}  // namespace

void* BlockCache::take(std::size_t size) {
  std::size_t c = class_of(size);
  if (c == kNoClass) return std::malloc(size);
  if (FreeBlock* block = lists_[c]) {
    lists_[c] = block->next;
    kept_ -= class_bytes(c);
    return block;
  }
  return std::malloc(class_bytes(c));
}

void BlockCache::give(void* block, std::size_t size) {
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

void BlockCache::reset_use() {
  used_ = 0;
  limit_ = kNoMemoryLimit;
  keep_all_ = false;
  allocations_left_ = allocations_before_failure;
}

void BlockCache::settle() {
  if (kept_ > kMaxKeptBytes) trim(0);
}

void BlockCache::trim(std::size_t bytes) {
  for (std::size_t c = kClasses; c-- > 0 && kept_ > bytes;) {
    while (lists_[c] != nullptr && kept_ > bytes) {
      std::free(std::exchange(lists_[c], lists_[c]->next));
      kept_ -= class_bytes(c);
    }
  }
}

void* BlockCache::allocate(void* ud, void* block, std::size_t old_size, std::size_t new_size) {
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

void* BlockCache::move(void* block, std::size_t old_size, std::size_t new_size) {
  if (block == nullptr) return take(new_size);
  std::size_t old_class = class_of(old_size);
  if (old_class != kNoClass && old_class == class_of(new_size)) return block;
  void* moved = take(new_size);
  if (moved == nullptr) return new_size <= old_size ? block : nullptr;  // a smaller size fits the old block
  std::memcpy(moved, block, old_size < new_size ? old_size : new_size);
  give(block, old_size);
  return moved;
}

AllocationFailureScope::AllocationFailureScope(std::size_t allowed) : before_(allocations_before_failure) {
  allocations_before_failure = allowed;
}

AllocationFailureScope::~AllocationFailureScope() { allocations_before_failure = before_; }

}  // namespace velmora::scripthost
