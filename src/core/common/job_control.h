// What a job running on another thread shares with whoever started it: a stop request, which
// the job polls at its frame or row-band boundaries, and its progress in frames, which the
// starter reads whenever it likes. All atomic: one writer each way, no locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/common/result.h"

namespace gifsmith {

class JobControl {
 public:
  static constexpr int64_t kUnknownTotal = -1;

  void requestStop() { stop_.store(true, std::memory_order_relaxed); }
  bool stopRequested() const { return stop_.load(std::memory_order_relaxed); }

  void setTotal(int64_t total) { total_.store(total, std::memory_order_relaxed); }
  void setDone(int64_t done) { done_.store(done, std::memory_order_relaxed); }
  int64_t total() const { return total_.load(std::memory_order_relaxed); }
  int64_t done() const { return done_.load(std::memory_order_relaxed); }

  // The error a job returns when it stops on request (status Cancelled).
  static Error stopped() { return {Status::Cancelled, "The operation was aborted"}; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> done_{0};
  std::atomic<int64_t> total_{kUnknownTotal};
};

}  // namespace gifsmith
