// Pixels kept away from the WebAssembly instance's memory (byte_store.h, HeldBytes::isAway).
//
// Under WebAssembly a Frame object cannot hand its record memory that the garbage collector
// frees with it: a record's bytes must lie in the instance's memory, and a JavaScript Buffer
// lies outside it. Bytes the record keeps there wait for the Frame's finaliser, and no
// finaliser runs while a synchronous loop runs on, so a loop reading every frame of a GIF left
// every frame's pixels in the heap, each in memory never touched before. Instead the decoder
// writes a frame's pixels into room the call's store lends (call_store.h), the store copies
// them into a Buffer that the Frame object holds (instances.h, holdWith), and the record keeps
// only their size. Whatever needs the bytes gets them from that Buffer:
//   - frame.buffer copies it into the new Buffer it returns, outside the instance's memory;
//   - a call given the Frame as an argument (Encoder.addFrame) copies it into a block lent
//     for that call (BorrowScope), and the record holds the bytes away again when it ends.
// The native build keeps no bytes away; none of this is compiled there.
#pragma once

#if defined(__wasm__)

#include <node_api.h>

#include <concepts>
#include <cstddef>
#include <memory>

#include "core/common/byte_store.h"
#include "core/common/result.h"

namespace gifsmith {

template <class C>
struct Wrapped;  // instances.h, which includes this file

// A record whose bytes a store may lend room for: a Frame, whose pixels are `buffer`.
template <class C>
concept HoldsAwayBytes = requires(C& record) {
  { record.buffer } -> std::same_as<HeldBytes&>;
};

// A new Buffer with the bytes `holder` holds (holdWith), `size` of them.
Result<napi_value> copyAwayBytes(napi_env env, napi_value holder, size_t size);

// Copies the bytes `holder` holds into `room` (`size` bytes).
Outcome readAwayBytes(napi_env env, napi_value holder, uint8_t* room, size_t size);

// The blocks lent to records during one call, released (and the records' bytes sent away
// again) when it ends. Calls nest; each scope ends only the loans made inside it.
class BorrowScope {
 public:
  BorrowScope();
  ~BorrowScope();
  BorrowScope(const BorrowScope&) = delete;
  BorrowScope& operator=(const BorrowScope&) = delete;

  // Lends `bytes` (away) a block for the current call and fills it from `holder`. `find`
  // finds the bytes again from `wrapped` when the call ends (the record may have been
  // disposed of by then).
  static Outcome lend(napi_env env, napi_value holder, HeldBytes& bytes, void* wrapped, HeldBytes* (*find)(void*));

 private:
  size_t mark_;
};

template <class C>
HeldBytes* awayBytesOf(void* wrapped) {
  auto* w = static_cast<Wrapped<C>*>(wrapped);
  return w->record ? &w->record->buffer : nullptr;
}

// For an argument of class C: its bytes brought back for the call when they are away.
template <class C>
Outcome bringBackForCall(napi_env env, napi_value object, Wrapped<C>* wrapped) {
  if constexpr (HoldsAwayBytes<C>) {
    HeldBytes& bytes = wrapped->record->buffer;
    if (bytes.isAway()) return BorrowScope::lend(env, object, bytes, wrapped, &awayBytesOf<C>);
  }
  return {};
}

// After a call that made or changed a record of class C: bytes in room its store lent were
// copied out to the object (CallStore::keepWith), so the record now holds them away.
template <class C>
void settleLentBytes(C& record) {
  if constexpr (HoldsAwayBytes<C>) {
    if (record.buffer.isLent()) record.buffer.sendAway();
  }
}

}  // namespace gifsmith

#endif
