#include "core/common/large_copy.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "core/common/catch_bad_alloc.h"
#include "core/common/worker_pool.h"

namespace gifsmith {
namespace {

// A slice is the part of the output between two boundaries of its address a slice size apart:
// 2 MiB, or for an array too small to give every thread two such slices, half of that, down to
// 256 KiB. The system maps memory in page tables of 2 MiB each, and the faults of a table's pages
// take its one lock: with 256 KiB slices, the threads copying a 48 MB array spent much of the
// copy queued on those locks; with a table each they fault side by side. A small array gains
// more from more threads than it loses to the lock (a 4 MB copy into fresh memory took half
// again as long in 2 MiB slices). Taking a slice costs nothing next to writing it, and a slice
// that a preempted thread holds is a millisecond of work at most.
constexpr uintptr_t kLargestSlice = uintptr_t{2} << 20;
constexpr uintptr_t kSmallestSlice = uintptr_t{256} << 10;

struct SplitWrite {
  uintptr_t out;     // the output's address
  uintptr_t slice;   // the slice size, a power of two
  size_t itemBytes;  // bytes per item
  size_t count;      // items
  size_t slices;
  const std::function<void(size_t, size_t)>& write;
  std::atomic<size_t> next{0};

  // The first item whose bytes start at or after slice i's first boundary (count for the end):
  // an item across a boundary belongs to the slice it starts in.
  size_t boundary(size_t i) const {
    if (i == 0) return 0;
    if (i >= slices) return count;
    const uintptr_t edge = (out / slice + i) * slice;
    return std::min(count, static_cast<size_t>((edge - out + itemBytes - 1) / itemBytes));
  }

  void drain() {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < slices;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      const size_t begin = boundary(i);
      const size_t end = boundary(i + 1);
      if (begin < end) write(begin, end);
    }
  }
};

}  // namespace

void splitLargeWrite(void* out, size_t count, size_t itemBytes, const std::function<void(size_t, size_t)>& write,
                     size_t threads) {
  if (count == 0) return;
  const size_t bytes = count * itemBytes;
  if (!kPoolHasThreads || bytes < kHandOffBytes) {
    write(0, count);
    return;
  }
  // (The default count asks the system, which costs more than a small write: asked only here.)
  if (threads == 0) threads = defaultThreadCount();
  uintptr_t slice = kLargestSlice;
  while (slice > kSmallestSlice && bytes / slice < 2 * threads) slice /= 2;
  const uintptr_t start = reinterpret_cast<uintptr_t>(out);
  const size_t slices = static_cast<size_t>((start + bytes - 1) / slice - start / slice + 1);
  const size_t helpers = std::min({threads, slices, kMaxPoolThreads + 1}) - 1;
  if (helpers == 0) {
    write(0, count);
    return;
  }
  SplitWrite split{start, slice, itemBytes, count, slices, write};
  std::vector<std::shared_ptr<TaskSlot>> posted;
  GIFSMITH_TRY {
    posted.reserve(helpers);
    WorkerPool& pool = WorkerPool::shared();
    pool.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i) {
      posted.push_back(std::make_shared<TaskSlot>([&split] { split.drain(); }));
      pool.postFirst(posted.back());
    }
  }
  GIFSMITH_CATCH_BAD_ALLOC {}  // fewer helpers, or none: this thread writes what is left
  split.drain();
  // A helper the pool has not started yet finds nothing left and is called off; one that is
  // running finishes the slice it took.
  for (const std::shared_ptr<TaskSlot>& slot : posted) {
    if (!slot->cancel()) slot->wait();
  }
}

void copyLargeBytes(uint8_t* dst, const uint8_t* src, size_t size, size_t threads) {
  if (!kPoolHasThreads || size < kHandOffBytes) {
    if (size != 0) std::memcpy(dst, src, size);
    return;
  }
  splitLargeWrite(
      dst,
      size,
      1,
      [dst, src](size_t begin, size_t end) { std::memcpy(dst + begin, src + begin, end - begin); },
      threads);
}

void releaseLargeBytes(std::vector<uint8_t>&& bytes) {
  std::vector<uint8_t> taken = std::move(bytes);
  bytes = std::vector<uint8_t>();
  if (!kPoolHasThreads || taken.capacity() < kHandOffBytes) return;
  GIFSMITH_TRY {
    WorkerPool& pool = WorkerPool::shared();
    pool.reserve(1);
    // Without a thread the slot would never run: the bytes are freed here instead.
    if (pool.threadCount() == 0) return;
    auto held = std::make_shared<std::vector<uint8_t>>(std::move(taken));
    // The slot's work and its capture are released on the thread that runs it, the bytes with
    // them; nobody waits for it.
    pool.postFirst(std::make_shared<TaskSlot>([held = std::move(held)] { std::vector<uint8_t>().swap(*held); }));
  }
  GIFSMITH_CATCH_BAD_ALLOC {}  // no slot to be had: the bytes are freed here
}

}  // namespace gifsmith
