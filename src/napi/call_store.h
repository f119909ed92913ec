// The ByteStore of one call: bytes a record keeps go into Buffers that V8 owns (made
// uninitialised by napi_create_buffer), which the call then ties to the JavaScript object
// holding the record (instances.h, holdWith). The garbage collector frees them with that
// object; no finaliser is involved, so a synchronous loop does not pile them up.
//
// Lifetime: a record refers to such bytes only while its object holds them. The Buffers stay
// alive in the call's handle scope until the call ties them: to the new instance before its
// record is wrapped (createInstance), to `this` before a constructor wraps it, or to `this`
// after a member that changed its record succeeded. A failed call ties nothing, and the
// record it touched keeps the bytes it had.
//
// The WebAssembly build cannot give a record such memory (away_bytes.h): its store lends room
// in the instance's memory for the call instead, copies what was written there into a Buffer
// for the object when the call ties it, and frees the room when the call ends.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "core/common/byte_store.h"
#include "core/common/result.h"

namespace gifsmith {

class CallStore final : public ByteStore {
 public:
  explicit CallStore(napi_env env);
  ~CallStore();
  CallStore(const CallStore&) = delete;
  CallStore& operator=(const CallStore&) = delete;

  uint8_t* allocate(size_t size, PageAdvice advice) override;
#if defined(__wasm__)
  uint8_t* lend(size_t size) override;
  bool empty() const { return made_.empty() && lentSize_ == 0; }
#else
  bool empty() const { return made_.empty(); }
#endif
  // Ties the Buffers made so far to `holder` and forgets them.
  Outcome keepWith(napi_value holder);

 private:
  napi_env env_;
  std::vector<napi_value> made_;
  CallStore* outer_;  // the store of the call this one runs inside, if any
#if defined(__wasm__)
  std::unique_ptr<uint8_t[]> lent_;  // the room lent for the call
  size_t lentSize_ = 0;              // its size while it is not yet copied out
#endif
};

// The store of the innermost call running on this thread that has one, else null.
CallStore* currentCallStore();

}  // namespace gifsmith
