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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

extern "C" __attribute__((import_module("gifsmith"), import_name("out_of_memory"), noreturn)) void gifsmithOutOfMemory(
    size_t size);

namespace {

size_t gInUse = 0;

// For the tests of the loader's recovery from a trap: when set, the allocation that many
// allocations from now executes `unreachable`, a trap in the middle of a real call (see
// gifsmith_test_trap_after below). Zero, the only value outside those tests, costs one compare.
size_t gTrapCountdown = 0;

void* counted(void* p) noexcept {
  if (gTrapCountdown != 0 && --gTrapCountdown == 0) __builtin_trap();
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

// The C library's malloc takes memory from sbrk, and the library's own sbrk grows the
// instance's memory by exactly what each call asks for: one memory.grow per large allocation.
// Every grow gives V8 a new, larger buffer to account for, and it answers growth of that kind
// by starting a collection, so a loop that allocates a frame's pixels per step ran mostly in the
// garbage collector. This sbrk grows the memory by at least a quarter of its size (16 MiB at
// least) and hands the break out of that room; it falls back to the exact amount when the
// larger grow is refused. Pages grown but not yet used are never touched, so they cost address
// space, not resident memory.
constexpr size_t kPageSize = 65536;
constexpr size_t kMinGrowPages = (16u << 20) / kPageSize;
uintptr_t gBreak = 0;  // 0 until the first call, then the end of the memory handed out

bool growBy(size_t pages) { return __builtin_wasm_memory_grow(0, pages) != SIZE_MAX; }

}  // namespace

extern "C" void* sbrk(intptr_t increment) {
  const uintptr_t end = __builtin_wasm_memory_size(0) * kPageSize;
  if (gBreak == 0) gBreak = end;
  if (increment == 0) return reinterpret_cast<void*>(gBreak);
  // The allocator never gives memory back here (it cannot trim); a refusal is (void*)-1, as
  // it expects, and it needs no errno.
  if (increment < 0) {
    return reinterpret_cast<void*>(-1);
  }
  const uintptr_t old = gBreak;
  const size_t want = static_cast<size_t>(increment);
  if (want > UINTPTR_MAX - old) {
    return reinterpret_cast<void*>(-1);
  }
  if (old + want > end) {
    const size_t needPages = (old + want - end + kPageSize - 1) / kPageSize;
    const size_t havePages = end / kPageSize;
    const size_t aheadPages = std::max(needPages, std::max(kMinGrowPages, havePages / 4));
    if (!growBy(aheadPages) && !growBy(needPages)) {
      return reinterpret_cast<void*>(-1);
    }
  }
  gBreak = old + want;
  return reinterpret_cast<void*>(old);
}

// What the host allocates in the heap (emnapi's copies of buffers passed in, its own records).
extern "C" __attribute__((export_name("malloc"))) void* gifsmith_host_malloc(size_t size) {
  return counted(std::malloc(size));
}
extern "C" __attribute__((export_name("free"))) void gifsmith_host_free(void* p) { release(p); }
extern "C" __attribute__((export_name("gifsmith_heap_in_use"))) size_t gifsmith_heap_in_use() { return gInUse; }
// Arms the trap above (0 disarms it). Reached only through wasm.js's test record, not the exports.
extern "C" __attribute__((export_name("gifsmith_test_trap_after"))) void gifsmith_test_trap_after(size_t allocations) {
  gTrapCountdown = allocations;
}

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
