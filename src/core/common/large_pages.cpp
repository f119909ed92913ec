/*
 * Passes the kernel hints about address ranges through madvise, one asking for huge pages and one
 * dropping page contents; on other platforms both functions leave the memory untouched.
 */
#include "core/common/large_pages.h"

#include <cstdint>

#if defined(__linux__) && !defined(__wasm__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace gifsmith {

void adviseLargePages(void* data, size_t size) {
#if defined(__linux__) && !defined(__wasm__) && defined(MADV_HUGEPAGE)
  if (data == nullptr || size < kLargePagesThreshold) return;
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  // Rounds the start up and the end down, so the advice never reaches memory outside the array; an
  // array without a whole aligned 2 MiB stretch gets none.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end <= begin) return;
  // Advice only: without transparent huge pages the call fails and the pages stay small.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

uint8_t* discardPages(uint8_t* begin, uint8_t* end) {
#if defined(__linux__) && !defined(__wasm__) && defined(MADV_DONTNEED)
  static const uintptr_t kPage = [] {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? uintptr_t(page) : uintptr_t{4096};
  }();
  if (begin == nullptr || end <= begin) return begin;
  // Only whole pages inside the range may go, since their contents are lost. With 4096-byte pages,
  // 0x1234 to 0x5678 drops 0x2000 to 0x5000 and returns 0x5000; the bytes from there on are kept.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~(kPage - 1);
  if (to <= from) return begin;
  if (madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) != 0) return begin;
  return reinterpret_cast<uint8_t*>(to);
#else
  (void)end;
  return begin;
#endif
}

}  // namespace gifsmith
