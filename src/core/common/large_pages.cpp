#include "core/common/large_pages.h"

#include <cstdint>

#if defined(__linux__) && !defined(__wasm__)
#include <sys/mman.h>
#endif

namespace gifsmith {

void adviseLargePages(void* data, size_t size) {
#if defined(__linux__) && !defined(__wasm__) && defined(MADV_HUGEPAGE)
  if (data == nullptr || size < kLargePagesThreshold) return;
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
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

}  // namespace gifsmith
