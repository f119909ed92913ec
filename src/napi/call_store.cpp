#include "napi/call_store.h"

#include <cstdint>
#include <cstdlib>

#include "core/common/large_pages.h"
#include "napi/convert.h"
#include "napi/instances.h"
#include "napi/napi_call.h"

namespace gifsmith {
namespace {

// Calls can nest (a conversion may run a script that calls into the module again), so each
// store remembers the one it replaced.
#if defined(__wasm__)
CallStore* tCurrent = nullptr;  // a WebAssembly instance runs on one thread
#else
thread_local CallStore* tCurrent = nullptr;
#endif

#if defined(__wasm__)
// The largest room lent for a call: a 2560 x 1440 RGBA frame fits.
constexpr size_t kLendLimit = size_t{16} << 20;
#endif

#if !defined(__wasm__)
// The longest Buffer every supported Node.js version can make (2^32 bytes in Node.js 20).
constexpr uint64_t kMaxBufferLength = uint64_t{1} << 32;
#endif

}  // namespace

CallStore::CallStore(napi_env env) : env_(env), outer_(tCurrent) { tCurrent = this; }

CallStore::~CallStore() { tCurrent = outer_; }

CallStore* currentCallStore() { return tCurrent; }

uint8_t* CallStore::allocate(size_t size, PageAdvice advice) {
#if defined(__wasm__)
  // The WebAssembly build declines: a record's bytes must lie in the instance's memory, and the
  // memory of a Buffer that emnapi makes is JavaScript's, reached from C++ only through a copy.
  // Records there own their bytes (byte_store.h), freed with the record as before.
  (void)size;
  (void)advice;
  return nullptr;
#else
  // Node.js ends the process when the memory of a Buffer cannot be had, so the allocation is
  // tried first where a refusal is an answer: a size it cannot have, or memory the system will
  // not give, is declined here and the record keeps its bytes itself (where the same refusal
  // becomes the "out of memory" error). The probe only reserves the memory; it touches none.
  if (uint64_t{size} > kMaxBufferLength) return nullptr;
  void* probe = std::malloc(size);
  if (probe == nullptr) return nullptr;
  std::free(probe);
  void* data = nullptr;
  napi_value buffer = nullptr;
  if (napi_create_buffer(env_, size, &data, &buffer) != napi_ok || data == nullptr) return nullptr;
  if (advice == PageAdvice::HugeWhenLarge) adviseLargePages(data, size);  // the record writes every byte next
  made_.push_back(buffer);
  return static_cast<uint8_t*>(data);
#endif
}

#if defined(__wasm__)
uint8_t* CallStore::lend(size_t size) {
  // Lent room and the Buffer it is copied into are both there until the call ends: for a large
  // frame that doubles the peak of a decode, so such frames keep their bytes in the heap.
  if (size > kLendLimit) return nullptr;
  // One frame's pixels per call, as with allocate; freed with the store, so the next call's
  // room is the memory this one used (already touched) rather than new heap.
  lent_.reset(new uint8_t[size]);  // not zeroed: the record writes every byte
  lentSize_ = size;
  return lent_.get();
}
#endif

Outcome CallStore::keepWith(napi_value holder) {
#if defined(__wasm__)
  if (lentSize_ != 0) {
    Result<napi_value> copy = makeBufferCopy(env_, ByteView{lent_.get(), lentSize_});
    if (!copy.ok()) return copy.error();
    lentSize_ = 0;
    return holdWith(env_, holder, copy.value());
  }
#endif
  if (made_.empty()) return {};
  // No member makes more than one Buffer per call; each allocation replaces the bytes the
  // record held before, so the newest is the one it refers to.
  napi_value held = made_.back();
  made_.clear();
  return holdWith(env_, holder, held);
}

Outcome keepCallBuffersWith(napi_env env, napi_value holder) {
  CallStore* store = currentCallStore();
  if (store == nullptr || store->empty()) return {};
  (void)env;  // the store's own environment is the call's
  return store->keepWith(holder);
}

}  // namespace gifsmith
