// One pool of worker threads for the whole process, shared by every caller on every thread
// (the JavaScript thread, worker threads, the threads that run promise work). Threads are made
// on first need, up to the most any caller asked for, and then kept: a thread's thread_local
// working memory (code tables, scratch) stays warm from task to task.
//
// A task is posted as a TaskSlot that the poster keeps. Whoever claims the slot first runs it:
// a pool thread, or the poster itself when it needs the result and the slot is still queued
// (so a caller never waits on a queue that other callers filled). A slot that the poster
// claims without running (it gave the work up) is simply skipped by the pool.
//
// Plain C++, no Node-API. The pool is never destroyed: its threads are detached and sleep
// while there is nothing to do, so they neither hold up process exit nor keep anything alive.
//
// The WebAssembly build (wasm32-wasi without threads: no std::thread, mutex or condition
// variable) has one thread. There the pool has no threads: post() runs the slot at once on the
// poster's thread, and kPoolHasThreads tells callers to size their work for one thread. The
// work and its order are the same, so is what it produces.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#if !defined(__wasm__)
#include <condition_variable>
#include <deque>
#include <mutex>
#endif

namespace gifsmith {

inline constexpr size_t kMaxPoolThreads = 64;
#if defined(__wasm__)
inline constexpr bool kPoolHasThreads = false;
#else
inline constexpr bool kPoolHasThreads = true;
#endif

class TaskSlot {
 public:
  explicit TaskSlot(std::function<void()> work) : work_(std::move(work)) {}

  // Runs the work here unless someone claimed it first; true when this call ran it.
  bool runIfUnclaimed();
  // Claims the slot so that nobody runs it; true when it was still unclaimed.
  bool cancel();
  // Returns once the work has run or the slot was cancelled.
  void wait();

 private:
  enum State : int { kQueued, kRunning, kDone };
  bool claim();
  void markDone();

  std::function<void()> work_;
  std::atomic<int> state_{kQueued};
#if !defined(__wasm__)
  std::mutex mutex_;
  std::condition_variable done_;
#endif
};

class WorkerPool {
 public:
  static WorkerPool& shared();

  // Makes sure at least `threads` threads exist (at most kMaxPoolThreads).
  void reserve(size_t threads);
  // Queues the slot for the next free thread.
  void post(std::shared_ptr<TaskSlot> slot);
  // Puts the slot before every queued one: for short work that a thread is blocked on now (a
  // copy the poster waits for), which would otherwise wait behind frames of other callers.
  void postFirst(std::shared_ptr<TaskSlot> slot);
  size_t threadCount();

 private:
  WorkerPool() = default;
#if !defined(__wasm__)
  void runThread();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<TaskSlot>> queue_;  // taken from the front, in posting order but for postFirst
  size_t threads_ = 0;
#endif
};

// The default thread count for a caller that gives none: the machine's parallelism, at most 8
// (1 in the WebAssembly build).
size_t defaultThreadCount();

}  // namespace gifsmith
