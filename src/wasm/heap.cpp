// The global allocation functions of the WebAssembly build.
//
// That build has no C++ exceptions, so the library's operator new could only abort (a trap) when
// the heap cannot grow. Here a refused allocation calls out to the loader instead
// (gifsmith.out_of_memory, wasm.js), which throws a JavaScript exception: it unwinds the
// WebAssembly frames of the call, the loader resets the stack pointer those frames had moved,
// and the call ends with the "out of memory" error the native build throws. The heap itself is
// consistent at that point (malloc returned null without touching it), so later calls work.
//
// The heap never shrinks, so its size says little about what is in use; the bytes in use are
// counted here instead, for every allocation of the module's code and of the host's (the host
// calls the "malloc" and "free" exported below), and read by gifsmith_heap_in_use (the tests
// check with it that nothing is left behind).
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" __attribute__((import_module("gifsmith"), import_name("out_of_memory"), noreturn)) void gifsmithOutOfMemory(
    size_t size);

namespace {

size_t gInUse = 0;

void* counted(void* p) noexcept {
  if (p != nullptr) gInUse += malloc_usable_size(p);
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  gInUse -= malloc_usable_size(p);
  std::free(p);
}

void* tryAllocate(size_t size) noexcept { return counted(std::malloc(size == 0 ? 1 : size)); }

void* allocate(size_t size) {
  void* p = tryAllocate(size);
  if (p == nullptr) gifsmithOutOfMemory(size);
  return p;
}

void* tryAllocateAligned(size_t size, std::align_val_t align) noexcept {
  const size_t alignment = static_cast<size_t>(align) < sizeof(void*) ? sizeof(void*) : static_cast<size_t>(align);
  void* p = nullptr;
  if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0) return nullptr;
  return counted(p);
}

void* allocateAligned(size_t size, std::align_val_t align) {
  void* p = tryAllocateAligned(size, align);
  if (p == nullptr) gifsmithOutOfMemory(size);
  return p;
}

}  // namespace

// What the host allocates in the heap (emnapi's copies of buffers passed in, its own records).
extern "C" __attribute__((export_name("malloc"))) void* gifsmith_host_malloc(size_t size) {
  return counted(std::malloc(size));
}
extern "C" __attribute__((export_name("free"))) void gifsmith_host_free(void* p) { release(p); }
extern "C" __attribute__((export_name("gifsmith_heap_in_use"))) size_t gifsmith_heap_in_use() { return gInUse; }

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return tryAllocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return tryAllocate(size); }
void* operator new(size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return tryAllocateAligned(size, align);
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return tryAllocateAligned(size, align);
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

// Without exceptions, libc++ reports a size it cannot allocate (a vector longer than max_size,
// which on wasm32 is 2 GiB) by calling abort(). Those checks run before anything is changed, so
// they end the call as a refused allocation does, instead of trapping the whole instance.
extern "C" void abort(void) { gifsmithOutOfMemory(0); }
