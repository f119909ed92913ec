// The calling frame. Every exported function, constructor, method and accessor is one
// instantiation of `invoke<F, Kind>`, made from the C++ function F alone: it fetches as many
// arguments as F has parameters, unwraps the receiver for instance members, converts each
// argument by its parameter type (convert.h), calls F, converts the result by its type and
// throws the first failure. The builders at the end make the export table's entries.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/common/catch_bad_alloc.h"
#include "core/common/result.h"
#include "napi/binding_messages.h"
#include "napi/call_store.h"
#include "napi/convert.h"
#include "napi/instances.h"
#include "napi/throw.h"
#if defined(__wasm__)
#include <emnapi.h>
#endif

namespace gifsmith {

enum class MemberKind { Function, Static, Constructor, Method, Getter, Setter };

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Return = R;
  using Self = void;
  using Args = std::tuple<std::decay_t<A>...>;
  static constexpr size_t kArity = sizeof...(A);
};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...)> {
  using Return = R;
  using Self = C;
  using Args = std::tuple<std::decay_t<A>...>;
  static constexpr size_t kArity = sizeof...(A);
};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) const> {
  using Return = R;
  using Self = const C;
  using Args = std::tuple<std::decay_t<A>...>;
  static constexpr size_t kArity = sizeof...(A);
};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class R>
struct ResultValue {
  using Type = R;
};
template <class T>
struct ResultValue<Result<T>> {
  using Type = T;
};

template <class Tuple>
struct ArgStorage;
template <class... A>
struct ArgStorage<std::tuple<A...>> {
  using Type = std::tuple<std::optional<A>...>;
};

template <class Tuple>
struct TakesStorage;
template <class... A>
struct TakesStorage<std::tuple<A...>> {
  static constexpr bool value = (std::is_same_v<A, Storage> || ...);
};

// Converts argv[I] into slot I; false (with `error` set) on the first refusal. A Storage slot
// takes no argument: it gets the call's store.
template <size_t I, class Slots>
bool convertArg(napi_env env, napi_value* argv, Slots& slots, Error& error, CallStore* store) {
  using T = typename std::tuple_element_t<I, Slots>::value_type;
  if constexpr (std::is_same_v<T, Storage>) {
    std::get<I>(slots).emplace(Storage{store});
    return true;
  } else {
    Result<T> r = Arg<T>::read(env, argv[I]);
    if (!r.ok()) {
      error = std::move(r.error());
      return false;
    }
    std::get<I>(slots).emplace(std::move(r.value()));
    return true;
  }
}

template <class Slots, size_t... I>
bool convertArgs([[maybe_unused]] napi_env env, [[maybe_unused]] napi_value* argv, Slots& slots, Error& error,
                 [[maybe_unused]] CallStore* store, std::index_sequence<I...>) {
  return (convertArg<I>(env, argv, slots, error, store) && ...);
}

// Calls F with the converted arguments (and the receiver for members).
template <auto F, class Self, class Slots, size_t... I>
decltype(auto) callWith(Self* self, Slots& slots, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<Self>) {
    return F(std::move(*std::get<I>(slots))...);
  } else {
    return (self->*F)(std::move(*std::get<I>(slots))...);
  }
}

#if defined(__wasm__)
// In the WebAssembly build a JavaScript-owned buffer reaches the member as a copy in the
// instance's memory; what a member wrote into a MutableByteView is copied back to it here.
template <size_t I, class Slots>
void syncWrittenArg(napi_env env, napi_value* argv, const Slots& slots) {
  using T = typename std::tuple_element_t<I, Slots>::value_type;
  if constexpr (std::is_same_v<T, MutableByteView>) {
    if (std::get<I>(slots)->size > 0) emnapi_sync_memory(env, false, &argv[I], 0, NAPI_AUTO_LENGTH);
  }
}
template <class Slots, size_t... I>
void syncWrittenArgs(napi_env env, napi_value* argv, const Slots& slots, std::index_sequence<I...>) {
  (syncWrittenArg<I>(env, argv, slots), ...);
}
#endif

// A member's return value as a JavaScript value (or the error to throw).
template <class V>
Result<napi_value> makeResult(napi_env env, V&& value) {
  using T = std::decay_t<V>;
  if constexpr (IsResult<T>::value) {
    if (!value.ok()) return std::move(value.error());
    if constexpr (std::is_same_v<T, Result<void>>) {
      return makeUndefined(env);
    } else {
      return Ret<typename ResultValue<T>::Type>::make(env, std::move(value.value()));
    }
  } else {
    return Ret<T>::make(env, std::forward<V>(value));
  }
}

template <auto F, MemberKind Kind>
napi_value invokeBody(napi_env env, napi_callback_info info) {
  using Sig = Signature<decltype(F)>;
  using Self = typename Sig::Self;
  constexpr size_t N = Sig::kArity;
  static_assert(Kind != MemberKind::Getter || N == 0, "a getter takes no argument");
  static_assert(Kind != MemberKind::Setter || N == 1, "a setter takes one argument");

  // An instance being made by native code: the native caller wraps it.
  if constexpr (Kind == MemberKind::Constructor) {
    if (constructingFromNative()) return nullptr;
  }

#if defined(__wasm__)
  // Blocks lent to argument records for this call end with it (away_bytes.h).
  BorrowScope borrowed;
#endif
  size_t argc = N;
  napi_value argv[N > 0 ? N : 1];
  napi_value self;
  napi_status s = napi_get_cb_info(env, info, &argc, argv, &self, nullptr);
  if (s != napi_ok) {
    throwError(env, napiError(s, messages::kInitializeCall));
    return nullptr;
  }
  // A constructor called as a plain function would wrap whatever `this` is (the exports
  // object, or globalThis) as an instance of its class: refuse it before anything is read.
  if constexpr (Kind == MemberKind::Constructor) {
    using C = typename ResultValue<typename Sig::Return>::Type::element_type;
    napi_value target = nullptr;
    s = napi_get_new_target(env, info, &target);
    if (s != napi_ok || target == nullptr) {
      throwError(env,
                 s != napi_ok ? napiError(s, messages::kInitializeCall)
                              : Error::invalidArg(messages::constructorWithoutNew(C::kClassName)));
      return nullptr;
    }
  }
  if constexpr (Kind == MemberKind::Setter) {
    if (argc < 1) {
      throwError(env, Error::invalidArg(messages::setterArgumentMissing(argc)));
      return nullptr;
    }
  }

  constexpr bool kInstanceMember =
      Kind == MemberKind::Method || Kind == MemberKind::Getter || Kind == MemberKind::Setter;
  using Record = std::remove_const_t<Self>;
  Record* record = nullptr;
  [[maybe_unused]] Wrapped<Record>* wrapped = nullptr;
  if constexpr (kInstanceMember) {
    Result<Wrapped<Record>*> r = unwrapAs<Record>(env, self, {messages::unwrapReceiver, Record::kClassName});
    if (!r.ok()) {
      throwError(env, r.error());
      return nullptr;
    }
    wrapped = r.value();
    record = wrapped->record.get();
    if (record == nullptr) {
      throwError(env, Error::invalidArg(messages::disposed(Record::kClassName)));
      return nullptr;
    }
  }

  // A member that keeps bytes gets a store for them (call_store.h says how they are kept alive).
  constexpr bool kTakesStorage = TakesStorage<typename Sig::Args>::value;
  std::optional<CallStore> store;
  if constexpr (kTakesStorage) store.emplace(env);
  CallStore* storePointer = kTakesStorage ? &*store : nullptr;

  typename ArgStorage<typename Sig::Args>::Type slots;
  Error error;
  if (!convertArgs(env, argv, slots, error, storePointer, std::make_index_sequence<N>{})) {
    throwError(env, error);
    return nullptr;
  }
  // A conversion can run a script (an array's getters), which may have disposed of `this`.
  if constexpr (kInstanceMember) {
    record = wrapped->record.get();
    if (record == nullptr) {
      throwError(env, Error::invalidArg(messages::disposed(Record::kClassName)));
      return nullptr;
    }
  }

  if constexpr (Kind == MemberKind::Constructor) {
    auto made = callWith<F, void>(nullptr, slots, std::make_index_sequence<N>{});
    using Made = decltype(made);
    using Pointer = typename ResultValue<Made>::Type;
    using C = typename Pointer::element_type;
    Pointer pointer;
    if constexpr (IsResult<Made>::value) {
      if (!made.ok()) {
        throwError(env, made.error());
        return nullptr;
      }
      pointer = std::move(made.value());
    } else {
      pointer = std::move(made);
    }
    if constexpr (kTakesStorage) {
      Outcome kept = store->keepWith(self);
      if (!kept.ok()) {
        throwError(env, kept.error());
        return nullptr;
      }
    }
    Outcome w = wrap<C>(env, self, pointer, {messages::initializeConstructor, C::kClassName});
    if (!w.ok()) {
      throwError(env, w.error());
      return nullptr;
    }
    return self;
  } else {
    Result<napi_value> out = [&]() -> Result<napi_value> {
      if constexpr (std::is_void_v<typename Sig::Return>) {
        callWith<F, Record>(record, slots, std::make_index_sequence<N>{});
        return makeUndefined(env);
      } else {
        return makeResult(env, callWith<F, Record>(record, slots, std::make_index_sequence<N>{}));
      }
    }();
#if defined(__wasm__)
    syncWrittenArgs(env, argv, slots, std::make_index_sequence<N>{});
#endif
    // Bytes a member stored for its own record (and not for an instance it returned) are tied
    // to `this` once it succeeded. Should that fail, the record refers to bytes nothing keeps,
    // so it is let go as if disposed: later calls are refused instead of reading freed memory.
    if constexpr (kInstanceMember && kTakesStorage) {
      if (out.ok() && !store->empty()) {
        Outcome kept = store->keepWith(self);
        if (!kept.ok()) {
          wrapped->record.reset();
          out = kept.error();
        }
      }
    }
    // A member that can change its record may have changed the native memory it owns.
    if constexpr (kInstanceMember && !std::is_const_v<Self>) syncExternalSize(env, wrapped);
    if constexpr (kInstanceMember && !std::is_const_v<Self> && ReleasesHeldBytes<Record>) {
      if (wrapped->record && !wrapped->heldFreed && wrapped->record->heldBytesReleased()) {
        wrapped->heldFreed = true;
        freeHeld(env, self);
      }
    }
    if (!out.ok()) {
      throwError(env, out.error());
      return nullptr;
    }
    return out.value();
  }
}

// The callback itself. No C++ exception may reach Node-API: an allocation that fails anywhere
// in the call (argument copies, the member's work, the result) ends the call with the
// "out of memory" error, and whatever the call had made is released on the way out.
template <auto F, MemberKind Kind>
napi_value invoke(napi_env env, napi_callback_info info) noexcept {
  GIFSMITH_TRY { return invokeBody<F, Kind>(env, info); }
  GIFSMITH_CATCH_BAD_ALLOC {
    throwOutOfMemory(env);
    return nullptr;
  }
}

// [Symbol.dispose](): frees the record at once, and the bytes its object holds for it (which
// nothing else refers to); every later use of the object is refused (InvalidArg,
// messages::disposed). Disposing again does nothing.
template <class C>
napi_value disposeRecord(napi_env env, napi_callback_info info) noexcept {
  size_t argc = 0;
  napi_value self;
  napi_status s = napi_get_cb_info(env, info, &argc, nullptr, &self, nullptr);
  if (s != napi_ok) {
    throwError(env, napiError(s, messages::kInitializeCall));
    return nullptr;
  }
  GIFSMITH_TRY {
    Result<Wrapped<C>*> r = unwrapAs<C>(env, self, {messages::unwrapReceiver, C::kClassName});
    if (!r.ok()) {
      throwError(env, r.error());
      return nullptr;
    }
    if (r.value()->record) {
      r.value()->record.reset();
      syncExternalSize(env, r.value());
      freeHeld(env, self);
    }
  }
  GIFSMITH_CATCH_BAD_ALLOC { throwOutOfMemory(env); }
  return nullptr;
}

// ---- export table entries -------------------------------------------------------------

struct MemberSpec {
  const char* name;
  napi_callback method;
  napi_callback getter;
  napi_callback setter;
  napi_property_attributes attributes;
  bool isConstructor;
  // The well-known symbol (a property of the global Symbol) that keys the member instead of
  // `name`, or null.
  const char* symbol = nullptr;
};

struct ClassSpec {
  const char* nativeName;
  const char* jsName;
  const MemberSpec* members;
  size_t memberCount;
};

// Instance members are writable, enumerable and configurable; static methods are neither.
inline constexpr napi_property_attributes kInstanceAttributes =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
inline constexpr napi_property_attributes kStaticAttributes = napi_static;

template <auto F>
constexpr MemberSpec constructor() {
  return {"constructor", &invoke<F, MemberKind::Constructor>, nullptr, nullptr, kInstanceAttributes, true};
}
template <auto F>
constexpr MemberSpec method(const char* name) {
  return {name, &invoke<F, MemberKind::Method>, nullptr, nullptr, kInstanceAttributes, false};
}
template <auto F>
constexpr MemberSpec staticMethod(const char* name) {
  return {name, &invoke<F, MemberKind::Static>, nullptr, nullptr, kStaticAttributes, false};
}
template <auto Get>
constexpr MemberSpec getter(const char* name) {
  return {name, nullptr, &invoke<Get, MemberKind::Getter>, nullptr, kInstanceAttributes, false};
}
template <auto Get, auto Set>
constexpr MemberSpec accessor(const char* name) {
  return {
      name, nullptr, &invoke<Get, MemberKind::Getter>, &invoke<Set, MemberKind::Setter>, kInstanceAttributes, false};
}

template <class C>
constexpr MemberSpec disposer() {
  return {nullptr, &disposeRecord<C>, nullptr, nullptr, kInstanceAttributes, false, "dispose"};
}

template <size_t N>
constexpr ClassSpec classSpec(const char* name, const MemberSpec (&members)[N]) {
  return {name, name, members, N};
}

}  // namespace gifsmith
