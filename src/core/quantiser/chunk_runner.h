// Work split into fixed chunks and run over the process's shared WorkerPool, the calling thread
// taking part. The chunks are cut by the caller from the size of the work alone, never from the
// thread count, and each chunk writes only its own slice or its own partial result, which the
// caller then combines in chunk order: so what comes out is the same for any thread count, and
// only which thread ran a chunk varies. Without pool threads (the WebAssembly build), or with
// one thread, the chunks run inline in order.
#pragma once

#include <cstddef>
#include <functional>

namespace gifsmith::quantiser {

// Runs work(chunk) for every chunk in [0, chunks) on up to `threads` threads and returns once all
// have run. A chunk that runs out of memory on a pool thread is reported as std::bad_alloc on the
// calling thread, as it would be had the calling thread run it (where the calling frame turns it
// into an error value).
void forEachChunk(size_t chunks, size_t threads, const std::function<void(size_t)>& work);

// Chunks of at most `chunkSize` items (1 or more) for `items` items.
inline size_t chunkCount(size_t items, size_t chunkSize) { return (items + chunkSize - 1) / chunkSize; }

// Pictures smaller than this are reduced on the calling thread: handing the work over costs
// more than it saves.
inline constexpr size_t kMinPixelsForThreads = size_t{1} << 16;

}  // namespace gifsmith::quantiser
