// Writing large byte arrays into memory that has never been written, and freeing them.
//
// Fresh memory is faulted in one 4 KiB page at a time as it is first written, at one to three
// microseconds a page here: a 48 MB copy pays more for its twelve thousand faults than for its
// bytes. Split into slices over the worker pool, the faults and the writing run on several cores
// at once, and the calling thread (the JavaScript thread, mostly) waits only for the slowest
// slice. Giving such an array back costs the system time too (some 2 ms for 12 MB), which a pool
// thread can spend instead. Arrays below the threshold are handled on the calling thread:
// handing work to another thread costs tens of microseconds, more than it would save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace gifsmith {

// Copies, writes and releases of at least this many bytes are handed to the pool.
inline constexpr size_t kHandOffBytes = size_t{4} << 20;

// Calls write(begin, end) for consecutive ranges of the `count` items of `itemBytes` bytes each
// that are written from `out` on, together covering [0, count) once. From kHandOffBytes of
// output on, the ranges are slices of the output between boundaries of its address (2 MiB
// apart, or closer for an array that would give each thread fewer than two such slices; never
// across a 2 MiB boundary), run on up to `threads` threads (the calling one included; 0 for
// defaultThreadCount()), each slice by whoever takes it first; below, or on one thread, a
// single write(0, count) here. An item across a boundary belongs to the slice it starts in.
// `write` must write only the items it is given, so that the result is the same however the
// slices fall.
void splitLargeWrite(void* out, size_t count, size_t itemBytes, const std::function<void(size_t, size_t)>& write,
                     size_t threads = 0);

// memcpy(dst, src, size), the two not overlapping, split as splitLargeWrite splits it. The bytes
// copied are the same either way.
void copyLargeBytes(uint8_t* dst, const uint8_t* src, size_t size, size_t threads = 0);

// Frees `bytes` (left empty): from kHandOffBytes of capacity on, on a pool thread, which takes
// it before any queued work; here when smaller or when the pool has no thread.
void releaseLargeBytes(std::vector<uint8_t>&& bytes);

}  // namespace gifsmith
