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

// Slices small enough for the threads to share the work evenly, and for a helper that the
// system preempts to be holding little (the caller waits for a slice that was started), large
// enough that taking one costs nothing next to copying it (some 0.1 ms into fresh memory);
// whole pages, so that no page is faulted by two threads.
constexpr size_t kSliceBytes = size_t{256} << 10;

struct SplitCopy {
  uint8_t* dst;
  const uint8_t* src;
  size_t size;
  size_t slices;
  std::atomic<size_t> next{0};

  void drain() {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < slices;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      const size_t begin = i * kSliceBytes;
      std::memcpy(dst + begin, src + begin, std::min(kSliceBytes, size - begin));
    }
  }
};

}  // namespace

void copyLargeBytes(uint8_t* dst, const uint8_t* src, size_t size, size_t threads) {
  if (!kPoolHasThreads || size < kHandOffBytes) {
    if (size != 0) std::memcpy(dst, src, size);
    return;
  }
  // (The default count asks the system, which costs more than a small copy: asked only here.)
  if (threads == 0) threads = defaultThreadCount();
  const size_t slices = (size + kSliceBytes - 1) / kSliceBytes;
  const size_t helpers = std::min({threads, slices, kMaxPoolThreads + 1}) - 1;
  if (helpers == 0) {
    std::memcpy(dst, src, size);
    return;
  }
  SplitCopy copy{dst, src, size, slices};
  std::vector<std::shared_ptr<TaskSlot>> posted;
  GIFSMITH_TRY {
    posted.reserve(helpers);
    WorkerPool& pool = WorkerPool::shared();
    pool.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i) {
      posted.push_back(std::make_shared<TaskSlot>([&copy] { copy.drain(); }));
      pool.postFirst(posted.back());
    }
  }
  GIFSMITH_CATCH_BAD_ALLOC {}  // fewer helpers, or none: this thread copies what is left
  copy.drain();
  // A helper the pool has not started yet finds nothing left and is called off; one that is
  // running finishes the slice it took.
  for (const std::shared_ptr<TaskSlot>& slot : posted) {
    if (!slot->cancel()) slot->wait();
  }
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
