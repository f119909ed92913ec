// Copying a large byte array into memory that has never been written.
//
// Fresh memory is faulted in one 4 KiB page at a time as it is first written, at one to three
// microseconds a page here: a 48 MB copy pays more for its twelve thousand faults than for its
// bytes. Split into slices over the worker pool, the faults and the copying run on several cores
// at once, and the calling thread (the JavaScript thread, mostly) waits only for the slowest
// slice. Arrays below the threshold are copied in place: handing work to other threads costs
// tens of microseconds, more than such a copy saves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gifsmith {

// Copies of at least this many bytes are split over the pool.
inline constexpr size_t kSplitCopyThreshold = size_t{4} << 20;

// memcpy(dst, src, size), the two not overlapping; from kSplitCopyThreshold on, on up to
// `threads` threads (the calling one included, 0 for the default count), each slice copied by
// whoever takes it first. The bytes copied are the same either way.
void copyLargeBytes(uint8_t* dst, const uint8_t* src, size_t size, size_t threads = 0);

}  // namespace gifsmith
