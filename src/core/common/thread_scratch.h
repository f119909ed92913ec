// Working memory reused by every call on one thread: LZW code tables, compression output and
// other scratch that a call needs only while it runs. Each (element type, tag) pair names one
// buffer per thread, made on first use and freed when the thread ends, so that a loop over
// many objects allocates and clears it once instead of once per object. Serves the JavaScript
// thread, worker threads and the libuv pool alike.
//
//   std::vector<uint16_t>& table = threadScratch<uint16_t, struct MyTableTag>();
//
// A buffer belongs to the call using it until that call returns: code holding one must not
// call anything that takes the same tag, and must leave the buffer in whatever state its
// next user expects (the LZW encoder's table is all zero between images).
#pragma once

#include <vector>

namespace gifsmith {

template <class T, class Tag>
std::vector<T>& threadScratch() {
#if defined(__wasm__)
  // One thread, and clang's wasm32-wasi target has no thread_local for objects that need
  // constructing: a plain static is that thread's buffer.
  static std::vector<T> buffer;
#else
  thread_local std::vector<T> buffer;
#endif
  return buffer;
}

}  // namespace gifsmith
