// A refused allocation is caught where the code can turn it into an error value:
//
//   GIFSMITH_TRY { ...allocates... } GIFSMITH_CATCH_BAD_ALLOC { return the error; }
//
// With C++ exceptions this is try/catch (const std::bad_alloc&). A build without them (the
// WebAssembly build: clang's wasm32-wasi target and its C++ library have no exception support)
// keeps the handler compiled but never entered, and out-of-memory is handled below C++ instead
// (see src/wasm/heap.cpp).
#pragma once

#include <cstdlib>
#include <new>

#if defined(__cpp_exceptions)
#define GIFSMITH_TRY try
#define GIFSMITH_CATCH_BAD_ALLOC catch (const std::bad_alloc&)
#else
#define GIFSMITH_TRY if (true)
#define GIFSMITH_CATCH_BAD_ALLOC else
#endif

namespace gifsmith {

// Ends the call the way an allocation that cannot be had does: std::bad_alloc where there are
// C++ exceptions; otherwise abort(), which the WebAssembly build turns into a refused
// allocation (src/wasm/heap.cpp). For sizes that cannot even be counted (past size_t).
[[noreturn]] inline void refuseAllocation() {
#if defined(__cpp_exceptions)
  throw std::bad_alloc();
#else
  std::abort();
#endif
}

}  // namespace gifsmith
