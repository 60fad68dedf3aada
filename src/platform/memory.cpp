#include "platform/memory.h"

#include <malloc.h>

namespace velmora::platform {

namespace {

// Every page allocates and frees its text several times over, and pages run on
// many threads at once. What the heaps keep is bounded by three settings:
// - at most kHeaps heaps (glibc's arenas), whatever the number of threads:
//   each keeps what it once held until given back, so one a thread would keep a
//   burst's worth of memory;
// - freed memory at the top of a heap is kept up to kKeptTop bytes, so that
//   the next page (a few copies of a text up to several MB) finds it faulted in;
//   above that the top is given back at once;
// - blocks up to kHeapBlock bytes come from the heaps; larger ones are mapped
//   and unmapped each time.
// The rest of a heap's free pages goes back when the proxy goes idle
// (give_back_free_memory), except the top of each heap but the first: so idle,
// the heaps keep at most (kHeaps - 1) * kKeptTop beyond what is in use.
constexpr int kHeaps = 4;
// 64 MB: the copies of a 5 MB page and its turn-log record pass 32 MB, and a
// top of 32 MB was given back and faulted in again at every such page (twice
// the cost per byte of a 500 KB page).
constexpr int kKeptTop = 64 << 20;
constexpr int kHeapBlock = 32 << 20;  // the most the C library accepts

// Under AddressSanitizer or ThreadSanitizer the heap is the sanitizer's: the C
// library's own has never been set up, and trimming it reads arenas that are
// not there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapIsTheLibrarys = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kHeapIsTheLibrarys = false;
#else
constexpr bool kHeapIsTheLibrarys = true;
#endif
#else
constexpr bool kHeapIsTheLibrarys = true;
#endif

}  // namespace

void setup_memory() {
  ::mallopt(M_ARENA_MAX, kHeaps);
  ::mallopt(M_TRIM_THRESHOLD, kKeptTop);
  ::mallopt(M_MMAP_THRESHOLD, kHeapBlock);
}

void give_back_free_memory() {
  if (kHeapIsTheLibrarys) ::malloc_trim(0);
}

}  // namespace velmora::platform
