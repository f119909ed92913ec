#include "core/common/worker_pool.h"

#include <algorithm>
#include <new>
#if !defined(__wasm__)
#include <thread>
#endif

namespace gifsmith {

bool TaskSlot::claim() {
  int queued = kQueued;
  return state_.compare_exchange_strong(queued, kRunning, std::memory_order_acq_rel);
}

bool TaskSlot::runIfUnclaimed() {
  if (!claim()) return false;
  work_();
  // The work's captures are released here, on the thread that ran it.
  work_ = nullptr;
  markDone();
  return true;
}

bool TaskSlot::cancel() {
  if (!claim()) return false;
  work_ = nullptr;
  markDone();
  return true;
}

WorkerPool& WorkerPool::shared() {
  // Made once and never destroyed: threads still asleep in it at exit must find it intact.
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

#if defined(__wasm__)

// One thread: a slot is run by post() or cancelled before anyone waits for it, and nobody else
// could finish it, so wait() runs one still queued itself rather than wait for ever.
void TaskSlot::markDone() { state_.store(kDone, std::memory_order_release); }

void TaskSlot::wait() {
  if (state_.load(std::memory_order_acquire) != kDone) runIfUnclaimed();
}

size_t WorkerPool::threadCount() { return 0; }

void WorkerPool::reserve(size_t) {}

void WorkerPool::post(std::shared_ptr<TaskSlot> slot) { slot->runIfUnclaimed(); }

void WorkerPool::postFirst(std::shared_ptr<TaskSlot> slot) { slot->runIfUnclaimed(); }

size_t defaultThreadCount() { return 1; }

#else

void TaskSlot::markDone() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.store(kDone, std::memory_order_release);
  }
  done_.notify_all();
}

void TaskSlot::wait() {
  if (state_.load(std::memory_order_acquire) == kDone) return;
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return state_.load(std::memory_order_acquire) == kDone; });
}

size_t WorkerPool::threadCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

void WorkerPool::reserve(size_t threads) {
  threads = std::min(threads, kMaxPoolThreads);
  std::lock_guard<std::mutex> lock(mutex_);
  while (threads_ < threads) {
    try {
      std::thread([this] { runThread(); }).detach();
    } catch (const std::exception&) {
      // No thread to be had: the callers run their own slots, as they do when all are busy.
      return;
    }
    ++threads_;
  }
}

void WorkerPool::post(std::shared_ptr<TaskSlot> slot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(slot));
  }
  wake_.notify_one();
}

void WorkerPool::postFirst(std::shared_ptr<TaskSlot> slot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_front(std::move(slot));
  }
  wake_.notify_one();
}

void WorkerPool::runThread() {
  for (;;) {
    std::shared_ptr<TaskSlot> slot;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !queue_.empty(); });
      slot = std::move(queue_.front());
      queue_.pop_front();
    }
    slot->runIfUnclaimed();
  }
}

size_t defaultThreadCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp<size_t>(n == 0 ? 1 : n, 1, 8);
}

#endif

}  // namespace gifsmith
