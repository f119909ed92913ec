#include "napi/away_bytes.h"

#if defined(__wasm__)

#include <utility>
#include <vector>

#include "napi/binding_messages.h"
#include "napi/instances.h"
#include "napi/napi_call.h"

// The host's copies (wasm-host.js): JavaScript memory is out of this module's reach, so a copy
// out of one Uint8Array into another, or into the instance's memory, is made there.
extern "C" __attribute__((import_module("gifsmith"), import_name("copy_bytes"))) napi_status gifsmithCopyBytes(
    napi_env env, napi_value source, size_t size, napi_value* result);
extern "C" __attribute__((import_module("gifsmith"), import_name("read_bytes"))) napi_status gifsmithReadBytes(
    napi_env env, napi_value source, uint8_t* room, size_t size);

namespace gifsmith {
namespace {

struct Loan {
  void* wrapped;
  HeldBytes* (*find)(void*);
  std::unique_ptr<uint8_t[]> block;
};

std::vector<Loan> gLoans;  // a WebAssembly instance runs on one thread

}  // namespace

Result<napi_value> copyAwayBytes(napi_env env, napi_value holder, size_t size) {
  Result<napi_value> held = heldBy(env, holder);
  if (!held.ok()) return held.error();
  napi_value out = nullptr;
  napi_status s = gifsmithCopyBytes(env, held.value(), size, &out);
  if (s != napi_ok) return napiError(s, messages::kMakeBuffer);
  return out;
}

Outcome readAwayBytes(napi_env env, napi_value holder, uint8_t* room, size_t size) {
  Result<napi_value> held = heldBy(env, holder);
  if (!held.ok()) return held.error();
  napi_status s = gifsmithReadBytes(env, held.value(), room, size);
  if (s != napi_ok) return napiError(s, messages::kHoldStoredBytes);
  return {};
}

BorrowScope::BorrowScope() : mark_(gLoans.size()) {}

BorrowScope::~BorrowScope() {
  while (gLoans.size() > mark_) {
    Loan& loan = gLoans.back();
    HeldBytes* bytes = loan.find(loan.wrapped);
    if (bytes != nullptr && bytes->isLent()) bytes->sendAway();
    gLoans.pop_back();
  }
}

Outcome BorrowScope::lend(napi_env env, napi_value holder, HeldBytes& bytes, void* wrapped, HeldBytes* (*find)(void*)) {
  const size_t size = bytes.awaySize();
  std::unique_ptr<uint8_t[]> block(new uint8_t[size]);  // not zeroed: every byte is read in
  Outcome read = readAwayBytes(env, holder, block.get(), size);
  if (!read.ok()) return read;
  gLoans.reserve(gLoans.size() + 1);
  bytes.lendBack(block.get());
  gLoans.push_back(Loan{wrapped, find, std::move(block)});
  return {};
}

}  // namespace gifsmith

#endif
