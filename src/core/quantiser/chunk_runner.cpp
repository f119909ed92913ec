#include "core/quantiser/chunk_runner.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "core/common/catch_bad_alloc.h"
#include "core/common/worker_pool.h"

namespace gifsmith::quantiser {
namespace {

// The chunks are taken from one counter by whoever is free, so a slow thread holds up nobody.
struct Shared {
  const std::function<void(size_t)>* work;
  size_t chunks;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
};

void drain(Shared& s) {
  for (size_t c = s.next.fetch_add(1, std::memory_order_relaxed); c < s.chunks;
       c = s.next.fetch_add(1, std::memory_order_relaxed)) {
    GIFSMITH_TRY { (*s.work)(c); }
    GIFSMITH_CATCH_BAD_ALLOC { s.failed.store(true, std::memory_order_relaxed); }
  }
}

}  // namespace

void forEachChunk(size_t chunks, size_t threads, const std::function<void(size_t)>& work) {
  Shared s;
  s.work = &work;
  s.chunks = chunks;
  const size_t helpers = kPoolHasThreads ? std::min({threads, chunks, kMaxPoolThreads}) : 0;
  if (helpers <= 1) {
    for (size_t c = 0; c < chunks; ++c) work(c);
    return;
  }
  std::vector<std::shared_ptr<TaskSlot>> slots;
  GIFSMITH_TRY {
    slots.reserve(helpers - 1);
    WorkerPool& pool = WorkerPool::shared();
    pool.reserve(helpers - 1);
    for (size_t i = 0; i + 1 < helpers; ++i) {
      slots.push_back(std::make_shared<TaskSlot>([&s] { drain(s); }));
      pool.post(slots.back());
    }
  }
  GIFSMITH_CATCH_BAD_ALLOC {}  // fewer helpers: the calling thread does the rest
  drain(s);
  // A helper still queued has nothing left to take; one that is running finishes its chunk.
  for (const std::shared_ptr<TaskSlot>& slot : slots) {
    if (!slot->cancel()) slot->wait();
  }
#if defined(__cpp_exceptions)
  if (s.failed.load()) throw std::bad_alloc();
#endif
}

}  // namespace gifsmith::quantiser
