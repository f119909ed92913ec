// JavaScript objects that own native records: wrapping, unwrapping with a class check, and
// creating an instance of a class from native code.
//
// A record class C names its JavaScript class in `static constexpr const char* kClassName`.
// Every wrapped object is also type-tagged with a tag derived from that name and from this
// copy of the addon, so that an instance of one class is never taken for another, nor an
// instance made by another loaded copy for one of this copy's.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/common/result.h"
#include "napi/away_bytes.h"
#include "napi/binding_messages.h"
#include "napi/napi_call.h"

namespace gifsmith {

// A stable 128-bit tag per class name (two FNV-1a hashes with different seeds).
constexpr napi_type_tag classTag(std::string_view name) {
  uint64_t a = 0xcbf29ce484222325ull ^ 0x676966736d697468ull;
  uint64_t b = 0x84222325cbf29ce4ull;
  for (char c : name) {
    a = (a ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
    b = (b ^ static_cast<uint8_t>(c)) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
  }
  return napi_type_tag{a, b};
}

// 128 bits that differ for every loaded copy of the addon. Two versions of the package in one
// process each load their own copy, whose records may be laid out differently; tags made with
// this never let one copy take the other's objects for its own.
const napi_type_tag& loadSalt();

// The tag of class C in this copy of the addon: its name's tag mixed with the load's salt.
template <class C>
const napi_type_tag& tagOf() {
  static const napi_type_tag tag = [] {
    constexpr napi_type_tag named = classTag(C::kClassName);
    const napi_type_tag& salt = loadSalt();
    return napi_type_tag{named.lower ^ salt.lower, named.upper ^ salt.upper};
  }();
  return tag;
}

// Native memory a record owns, reported to the garbage collector while the wrapper lives.
// A record class may define `size_t externalSize() const`.
template <class C>
int64_t externalSizeOf(const C& record) {
  if constexpr (requires { record.externalSize(); }) {
    return static_cast<int64_t>(record.externalSize());
  } else {
    return 0;
  }
}

// What a wrapper holds: the record (null once disposed), how many bytes of native memory it was
// last reported to own, so that the report can follow the record as it grows or shrinks, and
// whether the bytes its object holds for it were freed early (ReleasesHeldBytes below).
template <class C>
struct Wrapped {
  std::unique_ptr<C> record;
  int64_t reported = 0;
  bool heldFreed = false;
};

// A record that stops using the bytes its object holds for it while the object lives defines
// `bool heldBytesReleased() const` (a decoder past its last frame). After each call that may
// change it, the calling frame then frees those bytes at once (freeHeld) rather than leaving
// them to the next garbage collection, so that a loop opening decoder after decoder reuses the
// memory of the ones it has read to their end.
template <class C>
concept ReleasesHeldBytes = requires(const C& record) {
  record.heldBytesReleased();
};

void adjustExternalMemory(napi_env env, int64_t change);

template <class C>
void finalizeWrapped(napi_env env, void* data, void*) {
  auto* wrapped = static_cast<Wrapped<C>*>(data);
  if (wrapped->reported != 0) adjustExternalMemory(env, -wrapped->reported);
  delete wrapped;
}

// After a member that may change the record: report the change in its native memory.
template <class C>
void syncExternalSize(napi_env env, Wrapped<C>* wrapped) {
  int64_t now = wrapped->record ? externalSizeOf(*wrapped->record) : 0;
  if (now != wrapped->reported) {
    adjustExternalMemory(env, now - wrapped->reported);
    wrapped->reported = now;
  }
}

// Attaches `holder` to `object`; on success the object owns it and the finaliser frees it.
Outcome wrapRecord(napi_env env, napi_value object, void* holder, napi_finalize finalize, const napi_type_tag& tag,
                   const messages::ClassMessage& failure);

template <class C>
Outcome wrap(napi_env env, napi_value object, std::unique_ptr<C>& record, const messages::ClassMessage& failure) {
  const napi_type_tag& tag = tagOf<C>();
  auto holder = std::make_unique<Wrapped<C>>(Wrapped<C>{std::move(record), 0, false});
  Outcome r = wrapRecord(env, object, holder.get(), &finalizeWrapped<C>, tag, failure);
  if (!r.ok()) {
    record = std::move(holder->record);
    return r;
  }
  syncExternalSize(env, holder.release());
  return r;
}

// The holder wrapped in `value` when it is an instance of the class with this tag; else an
// error with `failure` as message and the status of napi_unwrap (InvalidArg for an instance
// of another class).
Result<void*> unwrapTagged(napi_env env, napi_value value, const napi_type_tag& tag,
                           const messages::ClassMessage& failure);

template <class C>
Result<Wrapped<C>*> unwrapAs(napi_env env, napi_value value, const messages::ClassMessage& failure) {
  const napi_type_tag& tag = tagOf<C>();
  Result<void*> r = unwrapTagged(env, value, tag, failure);
  if (!r.ok()) return r.error();
  return static_cast<Wrapped<C>*>(r.value());
}

// Ties `held` (a Buffer whose bytes a record refers to) to `holder`, the JavaScript object
// that owns the record: the garbage collector then keeps `held` exactly as long as `holder`
// and frees both together, without a finaliser. The table is a WeakMap that only native code
// can reach, so no script can take the Buffer away (or detach it) from under the record. A
// holder keeps one value: tying another replaces it.
Outcome holdWith(napi_env env, napi_value holder, napi_value held);

// What `holder` holds (undefined when nothing).
Result<napi_value> heldBy(napi_env env, napi_value holder);

// Makes the table now (registration calls this); a failure is left for the first holdWith.
void prepareHeldTable(napi_env env);

// Lets go of what `holder` holds (pixels a frame no longer keeps away, in the WebAssembly build).
void releaseHeld(napi_env env, napi_value holder);

// As releaseHeld, and frees the held Buffer's memory at once by detaching it (in the native
// build; the WebAssembly build leaves it to the collector): for bytes nothing but the record
// referred to, once the record no longer does (disposal, a decoder past its last frame).
void freeHeld(napi_env env, napi_value holder);

// True only while native code constructs an instance through napi_new_instance: the class's
// constructor callback then returns at once and lets its native caller wrap the object.
bool constructingFromNative();

// Makes a new JavaScript instance of the class registered as `className` in this
// environment and returns it unwrapped.
Result<napi_value> newInstance(napi_env env, const char* className);

// Ties the Buffers made by the running call's store to `holder` (nothing when it made none).
Outcome keepCallBuffersWith(napi_env env, napi_value holder);

template <class C>
Result<napi_value> createInstance(napi_env env, std::unique_ptr<C> record) {
  Result<napi_value> object = newInstance(env, C::kClassName);
  if (!object.ok()) return object.error();
  // The record's stored bytes are tied to its object before the record is wrapped, so that no
  // wrapped record ever refers to memory nothing keeps alive.
  Outcome kept = keepCallBuffersWith(env, object.value());
  if (!kept.ok()) return kept.error();
#if defined(__wasm__)
  settleLentBytes(*record);
#endif
  Outcome w = wrap(env, object.value(), record, {messages::wrapNativeObject, C::kClassName});
  if (!w.ok()) return w.error();
  return object.value();
}

// This environment's constructors, by JavaScript class name (kept as references).
Outcome rememberConstructor(napi_env env, const char* className, napi_value constructor);

}  // namespace gifsmith
