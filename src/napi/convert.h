// Conversion of arguments and results between JavaScript values and the C++ types of
// values.h. Arg<T>::read refuses a value with the status and message the caller sees;
// Ret<T>::make turns a member's result into a JavaScript value.
#pragma once

#include <node_api.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/common/byte_store.h"
#include "core/common/result.h"
#include "core/common/values.h"
#include "napi/binding_messages.h"
#include "napi/instances.h"
#include "napi/napi_call.h"

namespace gifsmith {

// ---- parameters -----------------------------------------------------------------------

template <class T, class Enable = void>
struct Arg;

// The readers take `kind` separately because several C++ types share one reader: Arg<uint8_t>,
// Arg<uint16_t> and Arg<uint32_t> all come through here, each passing the kind constant of its own
// parameter type. The caller narrows the number afterwards.
Result<uint32_t> readUint32(napi_env env, napi_value v, const char* kind);
Result<int32_t> readInt32(napi_env env, napi_value v, const char* kind);
Result<int64_t> readInt64(napi_env env, napi_value v, const char* kind);
Result<bool> readBool(napi_env env, napi_value v);
Result<ByteView> readBytes(napi_env env, napi_value v);
Result<MutableByteView> readMutableBytes(napi_env env, napi_value v);
Result<std::vector<std::string>> readStrings(napi_env env, napi_value v);
// True when the value is undefined or null (an absent optional argument).
Result<bool> isAbsent(napi_env env, napi_value v, const char* kind);
// The member table and its length come from EnumInfo<E>, so one untemplated function serves every
// enum that Arg reads.
Result<int32_t> readEnumNumber(napi_env env, napi_value v, const char* enumName, const EnumMember* members,
                               size_t count);

// The primary Arg template is declared without a body, so a member whose parameter type has no
// specialisation here fails to compile.
template <>
struct Arg<uint8_t> {
  static Result<uint8_t> read(napi_env env, napi_value v) {
    Result<uint32_t> r = readUint32(env, v, messages::kKindU8);
    if (!r.ok()) return r.error();
    // The range is checked before the cast, which would otherwise keep only the low 8 bits: 255
    // passes, while 256 would silently arrive as 0. This refusal has its own message, apart from
    // the error readUint32 gives for a value it cannot read.
    if (r.value() > 0xFF) return Error::generic(messages::kU32ToU8);
    return static_cast<uint8_t>(r.value());
  }
};
template <>
struct Arg<uint16_t> {
  static Result<uint16_t> read(napi_env env, napi_value v) {
    Result<uint32_t> r = readUint32(env, v, messages::kKindU16);
    if (!r.ok()) return r.error();
    // Same rule for 16 bits: 65535 passes, and 65536 is refused instead of wrapping to 0.
    if (r.value() > 0xFFFF) return Error::generic(messages::kU32ToU16);
    return static_cast<uint16_t>(r.value());
  }
};
template <>
struct Arg<uint32_t> {
  static Result<uint32_t> read(napi_env env, napi_value v) { return readUint32(env, v, messages::kKindU32); }
};
template <>
struct Arg<int16_t> {
  static Result<int16_t> read(napi_env env, napi_value v) {
    Result<int32_t> r = readInt32(env, v, messages::kKindI16);
    if (!r.ok()) return r.error();
    // A signed target needs both bounds. Without the upper one, 40000 would be cast to -25536;
    // without the lower one, -32769 would become 32767.
    if (r.value() < -32768 || r.value() > 32767) return Error::generic(messages::kI32ToI16);
    return static_cast<int16_t>(r.value());
  }
};
template <>
struct Arg<int32_t> {
  static Result<int32_t> read(napi_env env, napi_value v) { return readInt32(env, v, messages::kKindI32); }
};
template <>
struct Arg<int64_t> {
  static Result<int64_t> read(napi_env env, napi_value v) { return readInt64(env, v, messages::kKindI64); }
};
template <>
struct Arg<bool> {
  static Result<bool> read(napi_env env, napi_value v) { return readBool(env, v); }
};
template <>
struct Arg<ByteView> {
  static Result<ByteView> read(napi_env env, napi_value v) { return readBytes(env, v); }
};
template <>
struct Arg<MutableByteView> {
  static Result<MutableByteView> read(napi_env env, napi_value v) { return readMutableBytes(env, v); }
};
template <>
struct Arg<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(napi_env env, napi_value v) { return readStrings(env, v); }
};

template <class T>
struct Arg<std::optional<T>> {
  // Absence is settled first, so undefined and null both give an empty optional and Arg<T> sees
  // only values that are present. A present value of the wrong kind is therefore still an error,
  // with the same message as for a required parameter.
  static Result<std::optional<T>> read(napi_env env, napi_value v) {
    Result<bool> absent = isAbsent(env, v, messages::kKindOptionalValue);
    if (!absent.ok()) return absent.error();
    if (absent.value()) return std::optional<T>();
    Result<T> r = Arg<T>::read(env, v);
    if (!r.ok()) return r.error();
    return std::optional<T>(std::move(r.value()));
  }
};

template <class C>
struct Arg<Ref<C>> {
  // The Ref borrows the record: the wrapper's unique_ptr stays the owner, so the pointer is good
  // only while that wrapper keeps its record. The class tag is checked by unwrapAs before the
  // holder is touched, which is what makes its cast to Wrapped<C> valid.
  static Result<Ref<C>> read(napi_env env, napi_value v) {
    Result<Wrapped<C>*> r = unwrapAs<C>(env, v, {messages::recoverInstance, C::kClassName});
    if (!r.ok()) return r.error();
    // A disposed object still unwraps, because its holder outlives the record. Without this test
    // the member would be handed a null pointer.
    if (!r.value()->record) return Error::invalidArg(messages::disposed(C::kClassName));
#if defined(__wasm__)
    // Bytes the record holds away are read in for the call (away_bytes.h).
    Outcome back = bringBackForCall(env, v, r.value());
    if (!back.ok()) return back.error();
#endif
    return Ref<C>{r.value()->record.get()};
  }
};

template <class C>
struct Arg<MutRef<C>> {
#if defined(__wasm__)
  // What a member wrote into bytes brought back for the call would be lost when they go away
  // again (away_bytes.h).
  static_assert(!HoldsAwayBytes<C>, "a record that holds bytes away is passed by Ref only");
#endif
  // Makes the same class and disposal checks as Arg<Ref<C>>, but has no step that brings bytes
  // back, since the assertion above rules out the records that would need one.
  static Result<MutRef<C>> read(napi_env env, napi_value v) {
    Result<Wrapped<C>*> r = unwrapAs<C>(env, v, {messages::recoverInstance, C::kClassName});
    if (!r.ok()) return r.error();
    if (!r.value()->record) return Error::invalidArg(messages::disposed(C::kClassName));
    return MutRef<C>{r.value()->record.get()};
  }
};

template <class C>
struct Arg<OptRef<C>> {
  static Result<OptRef<C>> read(napi_env env, napi_value v) {
    Result<bool> absent = isAbsent(env, v, messages::kKindOptionalInstance);
    if (!absent.ok()) return absent.error();
    if (absent.value()) return OptRef<C>{};
    // Delegating to Arg<Ref<C>> keeps its checks and, under WebAssembly, its bringing back of
    // bytes. A disposed instance is thus refused, not treated as an absent one.
    Result<Ref<C>> r = Arg<Ref<C>>::read(env, v);
    if (!r.ok()) return r.error();
    return OptRef<C>{r.value().record};
  }
};

template <BoundaryEnum E>
struct Arg<E> {
  static Result<E> read(napi_env env, napi_value v) {
    using Info = EnumInfo<E>;
    Result<int32_t> r = readEnumNumber(env, v, Info::kName, Info::kMembers, std::size(Info::kMembers));
    if (!r.ok()) return r.error();
    // The cast checks nothing itself; a number that is no member of E has to be refused by
    // readEnumNumber, which is given the table for that.
    return static_cast<E>(r.value());
  }
};

// ---- results --------------------------------------------------------------------------

template <class T, class Enable = void>
struct Ret;

Result<napi_value> makeUndefined(napi_env env);
Result<napi_value> makeNull(napi_env env);
Result<napi_value> makeUint32(napi_env env, uint32_t v);
Result<napi_value> makeInt32(napi_env env, int32_t v);
Result<napi_value> makeBool(napi_env env, bool v);
// Takes the bytes by value, so a caller that moves them in gives them up; makeBufferCopy takes a
// view and leaves the source with its owner.
Result<napi_value> makeBuffer(napi_env env, Bytes bytes);
Result<napi_value> makeStrings(napi_env env, const std::vector<std::string>& strings);
Result<napi_value> makeBufferCopy(napi_env env, ByteView bytes);
// The same for bytes a record keeps, returned by a synchronous member: the large ones get
// huge-page advice (convert.cpp says why only these).
Result<napi_value> makeHeldBytesCopy(napi_env env, ByteView bytes);
Result<napi_value> makeNumbers(napi_env env, const std::vector<uint16_t>& numbers);
Result<napi_value> makeJoinedBuffer(napi_env env, JoinedBytes bytes);

// C++ counts bool as an unsigned integral type, so it is excluded by name and handled by
// Ret<bool>, which yields a JavaScript boolean, not a number.
template <class T>
struct Ret<T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>>> {
  static Result<napi_value> make(napi_env env, T v) { return makeUint32(env, static_cast<uint32_t>(v)); }
};
// The size limit leaves int64_t without a Ret, so a member returning one fails to compile instead
// of losing its upper 32 bits in the cast.
template <class T>
struct Ret<T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) <= 4>> {
  static Result<napi_value> make(napi_env env, T v) { return makeInt32(env, static_cast<int32_t>(v)); }
};
template <>
struct Ret<bool> {
  static Result<napi_value> make(napi_env env, bool v) { return makeBool(env, v); }
};
template <>
struct Ret<Bytes> {
  static Result<napi_value> make(napi_env env, Bytes v) { return makeBuffer(env, std::move(v)); }
};
// A view of bytes the record keeps, returned as a copy: one copy straight into a new Buffer.
template <>
struct Ret<ByteView> {
  // Meant for synchronous members, as makeHeldBytesCopy is; the record must keep the viewed bytes
  // unchanged until the copy is made.
  static Result<napi_value> make(napi_env env, ByteView v) { return makeHeldBytesCopy(env, v); }
};
template <>
struct Ret<JoinedBytes> {
  static Result<napi_value> make(napi_env env, JoinedBytes v) { return makeJoinedBuffer(env, v); }
};
template <>
struct Ret<std::vector<std::string>> {
  static Result<napi_value> make(napi_env env, const std::vector<std::string>& v) { return makeStrings(env, v); }
};
template <>
struct Ret<std::vector<uint16_t>> {
  static Result<napi_value> make(napi_env env, const std::vector<uint16_t>& v) { return makeNumbers(env, v); }
};
template <class T>
struct Ret<std::optional<T>> {
  // An empty result becomes null, never undefined, although Arg accepts either for an absent
  // argument. A present value is moved on to Ret<T>, so T may be a type that cannot be copied.
  static Result<napi_value> make(napi_env env, std::optional<T> v) {
    if (!v) return makeNull(env);
    return Ret<T>::make(env, std::move(*v));
  }
};
template <class C>
struct Ret<std::unique_ptr<C>> {
  // Ownership passes to createInstance, which makes the object, ties the call's Buffers to it and
  // only then wraps the record. If a step fails, the record is still held by its unique_ptr and is
  // freed on return.
  static Result<napi_value> make(napi_env env, std::unique_ptr<C> v) {
    if (!v) return makeNull(env);
    return createInstance<C>(env, std::move(v));
  }
};
template <BoundaryEnum E>
struct Ret<E> {
  // Enums cross as plain numbers in both directions, so a value returned here can be passed back
  // through Arg<E>.
  static Result<napi_value> make(napi_env env, E v) { return makeInt32(env, static_cast<int32_t>(v)); }
};

}  // namespace gifsmith
