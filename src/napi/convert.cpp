#include "napi/convert.h"

#include <algorithm>
#include <cstring>

#include "core/common/large_copy.h"
#include "core/common/large_pages.h"

namespace gifsmith {
namespace {

// "Failed to convert napi value {Type} into {kind}"; the status is that of the failed read.
Error conversionError(napi_env env, napi_value v, napi_status readStatus, const char* kind) {
  napi_status typeStatus;
  const char* word = typeWord(env, v, &typeStatus);
  if (typeStatus != napi_ok) return napiError(typeStatus, "");
  return napiError(readStatus, messages::conversionFailed(word, kind));
}

}  // namespace

Result<uint32_t> readUint32(napi_env env, napi_value v, const char* kind) {
  uint32_t out;
  napi_status s = napi_get_value_uint32(env, v, &out);
  if (s != napi_ok) return conversionError(env, v, s, kind);
  return out;
}

Result<int32_t> readInt32(napi_env env, napi_value v, const char* kind) {
  int32_t out;
  napi_status s = napi_get_value_int32(env, v, &out);
  if (s != napi_ok) return conversionError(env, v, s, kind);
  return out;
}

Result<int64_t> readInt64(napi_env env, napi_value v, const char* kind) {
  int64_t out;
  napi_status s = napi_get_value_int64(env, v, &out);
  if (s != napi_ok) return conversionError(env, v, s, kind);
  return out;
}

Result<bool> readBool(napi_env env, napi_value v) {
  bool out;
  napi_status s = napi_get_value_bool(env, v, &out);
  if (s != napi_ok) return napiError(s, messages::convertInto(messages::kKindBoolean));
  return out;
}

namespace {

// A Uint8Array's bytes and the ArrayBuffer behind them; anything else is refused.
struct Uint8ArrayInfo {
  uint8_t* data = nullptr;
  size_t length = 0;
  napi_value arrayBuffer = nullptr;
};

Result<Uint8ArrayInfo> readUint8Array(napi_env env, napi_value v) {
#if defined(__wasm__)
  // emnapi answers a DataView with napi_generic_failure where Node answers napi_invalid_arg.
  bool isTypedArray = false;
  if (napi_is_typedarray(env, v, &isTypedArray) == napi_ok && !isTypedArray) {
    return napiError(napi_invalid_arg, messages::kTypedArrayInfo);
  }
#endif
  napi_typedarray_type type;
  void* data = nullptr;
  size_t offset = 0;
  Uint8ArrayInfo info;
  // The data pointer that Node-API gives already includes the array's byte offset.
  napi_status s = napi_get_typedarray_info(env, v, &type, &info.length, &data, &info.arrayBuffer, &offset);
  if (s != napi_ok) return napiError(s, messages::kTypedArrayInfo);
  if (type != napi_uint8_array) {
    return Error::invalidArg(messages::notUint8Array(static_cast<int>(type)));
  }
  info.data = static_cast<uint8_t*>(data);
  return info;
}

}  // namespace

Result<ByteView> readBytes(napi_env env, napi_value v) {
  Result<Uint8ArrayInfo> info = readUint8Array(env, v);
  if (!info.ok()) return info.error();
  if (info.value().length == 0) return ByteView{};
  return ByteView{info.value().data, info.value().length};
}

Result<MutableByteView> readMutableBytes(napi_env env, napi_value v) {
  Result<Uint8ArrayInfo> info = readUint8Array(env, v);
  if (!info.ok()) return info.error();
  bool detached = false;
  napi_status s = napi_is_detached_arraybuffer(env, info.value().arrayBuffer, &detached);
  if (s != napi_ok) return napiError(s, messages::kTypedArrayInfo);
  if (detached || info.value().length == 0) return MutableByteView{nullptr, 0, detached};
  return MutableByteView{info.value().data, info.value().length, false};
}

Result<std::vector<std::string>> readStrings(napi_env env, napi_value v) {
  bool isArray = false;
  napi_status s = napi_is_array(env, v, &isArray);
  if (s != napi_ok) return napiError(s, messages::kCheckArray);
  if (!isArray) return Error::invalidArg(messages::kNotArray);
  uint32_t length = 0;
  s = napi_get_array_length(env, v, &length);
  if (s != napi_ok) return napiError(s, messages::kArrayLength);
  // Every result made from strings holds at least 3 bytes per string, and a Buffer at most
  // 4 GiB; a longer array can only be sparse (V8 keeps no dense array that long) and is refused
  // before any element is read.
  constexpr uint32_t kMaxStrings = uint32_t{1} << 30;
  if (length > kMaxStrings) {
    return Error::invalidArg(messages::stringArrayTooLong(length, kMaxStrings));
  }
  // Room is made as the strings are read, not for the length up front: a sparse array claims a
  // length its elements do not have, and its first hole ends the conversion.
  std::vector<std::string> out;
  out.reserve(std::min<uint32_t>(length, 4096));
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element;
    s = napi_get_element(env, v, i, &element);
    if (s != napi_ok) return napiError(s, messages::getElement(i));
    size_t size = 0;
    s = napi_get_value_string_utf8(env, element, nullptr, 0, &size);
    if (s == napi_string_expected) {
      return Error::invalidArg(messages::elementNotString(i));
    }
    if (s != napi_ok) return napiError(s, messages::readStringAt(i));
    std::string text(size, '\0');
    s = napi_get_value_string_utf8(env, element, text.data(), size + 1, &size);
    if (s != napi_ok) return napiError(s, messages::readStringAt(i));
    text.resize(size);
    out.push_back(std::move(text));
  }
  return out;
}

Result<bool> isAbsent(napi_env env, napi_value v, const char* kind) {
  napi_valuetype type;
  napi_status s = napi_typeof(env, v, &type);
  if (s != napi_ok) return napiError(s, messages::convertInto(kind));
  return type == napi_undefined || type == napi_null;
}

Result<int32_t> readEnumNumber(napi_env env, napi_value v, const char* enumName, const EnumMember* members,
                               size_t count) {
  Result<int32_t> r = readInt32(env, v, messages::kKindI32);
  if (!r.ok()) {
    return Error{r.error().status, messages::enumConversion(enumName, r.error().text())};
  }
  for (size_t i = 0; i < count; ++i) {
    if (members[i].number == r.value()) return r.value();
  }
  return Error::invalidArg(messages::enumNoVariant(r.value(), enumName));
}

namespace {

// One Node-API call that makes a value, with the message its failure carries.
template <class Make>
Result<napi_value> made(Make make, const char* failure) {
  napi_value out;
  napi_status s = make(&out);
  if (s != napi_ok) return napiError(s, failure);
  return out;
}

}  // namespace

Result<napi_value> makeUndefined(napi_env env) {
  return made([&](napi_value* out) { return napi_get_undefined(env, out); }, messages::kMakeUndefined);
}

Result<napi_value> makeNull(napi_env env) {
  return made([&](napi_value* out) { return napi_get_null(env, out); }, messages::kMakeNull);
}

Result<napi_value> makeUint32(napi_env env, uint32_t v) {
  return made([&](napi_value* out) { return napi_create_uint32(env, v, out); }, messages::kMakeUint32);
}

Result<napi_value> makeInt32(napi_env env, int32_t v) {
  return made([&](napi_value* out) { return napi_create_int32(env, v, out); }, messages::kMakeInt32);
}

Result<napi_value> makeBool(napi_env env, bool v) {
  return made([&](napi_value* out) { return napi_get_boolean(env, v, out); }, messages::kMakeBool);
}

Result<napi_value> makeBuffer(napi_env env, Bytes bytes) {
  // Copied into a Buffer that V8 owns, and the vector freed at once: an external Buffer would
  // keep the vector until its finaliser runs, which Node does only when the event loop turns.
  // (The WebAssembly build must copy anyway: a Buffer over the instance's memory would be
  // detached when that memory grows.) A large vector is freed on a pool thread: giving its pages
  // back takes milliseconds the JavaScript thread need not wait for.
  Result<napi_value> made = makeBufferCopy(env, ByteView{bytes.data(), bytes.size()});
  releaseLargeBytes(std::move(bytes));
  return made;
}

namespace {

// A new Buffer with a copy of `bytes`; with `hugePages`, its pages are asked for as huge pages
// before the copy writes them (large_pages.h).
Result<napi_value> copyIntoNewBuffer(napi_env env, ByteView bytes, bool hugePages) {
  napi_value out;
#if defined(__wasm__)
  // No pointer to the new Buffer's bytes is asked for: none is needed, and under emnapi asking
  // for one makes it allocate a mirror of the Buffer in the instance's memory, kept until the
  // Buffer is collected.
  (void)hugePages;
  napi_status s = napi_create_buffer_copy(env, bytes.size, bytes.size ? bytes.data : nullptr, nullptr, &out);
  if (s != napi_ok) return napiError(s, messages::kMakeBuffer);
#else
  void* data = nullptr;
  napi_status s = napi_create_buffer(env, bytes.size, &data, &out);
  if (s != napi_ok) return napiError(s, messages::kMakeBuffer);
  if (hugePages) adviseLargePages(data, bytes.size);
  // A large copy is split over the worker pool: its pages are faulted in on several cores.
  copyLargeBytes(static_cast<uint8_t*>(data), bytes.data, bytes.size);
#endif
  return out;
}

}  // namespace

Result<napi_value> makeBufferCopy(napi_env env, ByteView bytes) {
  // No huge-page advice here: results are made on the JavaScript thread, also when a promise
  // settles, and where the system compacts memory for huge pages on demand, a fault in an
  // advised range can stall that thread for tens of milliseconds.
  return copyIntoNewBuffer(env, bytes, false);
}

Result<napi_value> makeHeldBytesCopy(napi_env env, ByteView bytes) {
  // A copy made inside a synchronous call the caller is waiting for (frame.buffer), as the
  // Buffer that call's store made for the record was (call_store.cpp): huge pages turn a 48 MB
  // frame's twelve thousand faults into two dozen, the copy's largest cost. A promise never
  // settles through here.
  return copyIntoNewBuffer(env, bytes, true);
}

Result<napi_value> makeJoinedBuffer(napi_env env, JoinedBytes bytes) {
#if defined(__wasm__)
  // The bytes napi_create_buffer hands out are not the Buffer's own under emnapi; the views are
  // joined in the instance's memory and copied out in one go, as makeBuffer does.
  const Bytes joined = bytes.joined();
  return makeBufferCopy(env, ByteView{joined.data(), joined.size()});
#else
  napi_value out;
  void* data = nullptr;
  const size_t size = bytes.first.size + bytes.second.size;
  napi_status s = napi_create_buffer(env, size, &data, &out);
  if (s != napi_ok) return napiError(s, messages::kMakeBuffer);
  auto* dst = static_cast<uint8_t*>(data);
  copyLargeBytes(dst, bytes.first.data, bytes.first.size);
  copyLargeBytes(dst + bytes.first.size, bytes.second.data, bytes.second.size);
  return out;
#endif
}

Result<napi_value> makeStrings(napi_env env, const std::vector<std::string>& strings) {
  napi_value array;
  napi_status s = napi_create_array_with_length(env, strings.size(), &array);
  if (s != napi_ok) return napiError(s, messages::kMakeArray);
  for (size_t i = 0; i < strings.size(); ++i) {
    napi_value text;
    s = napi_create_string_utf8(env, strings[i].data(), strings[i].size(), &text);
    if (s != napi_ok) return napiError(s, messages::kMakeString);
    s = napi_set_element(env, array, static_cast<uint32_t>(i), text);
    if (s != napi_ok) return napiError(s, messages::setElement(i));
  }
  return array;
}

Result<napi_value> makeNumbers(napi_env env, const std::vector<uint16_t>& numbers) {
  napi_value array;
  napi_status s = napi_create_array_with_length(env, numbers.size(), &array);
  if (s != napi_ok) return napiError(s, messages::kMakeArray);
  for (size_t i = 0; i < numbers.size(); ++i) {
    napi_value number;
    s = napi_create_uint32(env, numbers[i], &number);
    if (s != napi_ok) return napiError(s, messages::kMakeUint32);
    s = napi_set_element(env, array, static_cast<uint32_t>(i), number);
    if (s != napi_ok) return napiError(s, messages::setElement(i));
  }
  return array;
}

}  // namespace gifsmith
