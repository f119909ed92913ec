// A refused allocation is caught where the code can turn it into an error value:
//
//   GIFSMITH_TRY { ...allocates... } GIFSMITH_CATCH_BAD_ALLOC { return the error; }
//
// With C++ exceptions this is try/catch (const std::bad_alloc&). A build without them (the
// WebAssembly build: clang's wasm32-wasi target and its C++ library have no exception support)
// keeps the handler compiled but never entered, and out-of-memory is handled below C++ instead
// (see src/wasm/heap.cpp).
#pragma once

#include <new>

#if defined(__cpp_exceptions)
#define GIFSMITH_TRY try
#define GIFSMITH_CATCH_BAD_ALLOC catch (const std::bad_alloc&)
#else
#define GIFSMITH_TRY if (true)
#define GIFSMITH_CATCH_BAD_ALLOC else
#endif
