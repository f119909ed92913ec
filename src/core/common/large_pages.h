// Advice for large byte arrays that are about to be written for the first time, and memory
// given back from the parts of one that will not be read again.
//
// A fresh mapping is faulted in one 4 KiB page at a time as it is first written: a 4000 x 3000
// RGBA frame (48 MB) takes some twelve thousand faults, which cost more than writing its bytes.
// Where the system makes transparent huge pages on request, asking for them on the array's
// aligned interior turns those faults into a few dozen. The advice concerns this one range
// only; arrays below the threshold are left alone, since the allocator may carve them from
// memory it reuses for other things.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gifsmith {

// Arrays of at least this many bytes get the advice.
inline constexpr size_t kLargePagesThreshold = size_t{8} << 20;

// Asks for huge pages on the whole 2 MiB blocks inside [data, data + size) when size is at
// least kLargePagesThreshold and the system knows the request. Changes nothing the caller can
// see: the bytes stay as they are, and a refusal is ignored.
void adviseLargePages(void* data, size_t size);

// Gives the system back the whole pages inside [begin, end), bytes the caller will never read
// again (they read as zeroes afterwards), so that they no longer count as resident: for a
// stream that is read once from its start, such as a decoder's copy of its input. The page
// that holds `begin`, when it starts before it, is kept, as is the one that holds `end`: the
// bytes around the range may belong to someone else. Returns the end of what was given back (a
// page boundary), or `begin` when that was nothing or the system refused.
uint8_t* discardPages(uint8_t* begin, uint8_t* end);

}  // namespace gifsmith
