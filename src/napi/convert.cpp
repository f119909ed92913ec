#include "napi/convert.h"

namespace gifsmith {
namespace {

// "Failed to convert napi value {Type} into {kind}"; the status is that of the failed read.
Error conversionError(napi_env env, napi_value v, napi_status readStatus, const char* kind) {
  napi_status typeStatus;
  const char* word = typeWord(env, v, &typeStatus);
  if (typeStatus != napi_ok) return napiError(typeStatus, "");
  return napiError(readStatus, std::string("Failed to convert napi value ") + word + " into " + kind);
}

#if !defined(__wasm__)
void releaseBytes(napi_env, void*, void* hint) { delete static_cast<Bytes*>(hint); }
#endif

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
  if (s != napi_ok) return napiError(s, "Failed to convert napi value into a boolean");
  return out;
}

Result<ByteView> readBytes(napi_env env, napi_value v) {
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  napi_value arrayBuffer;
  size_t offset = 0;
#if defined(__wasm__)
  // emnapi answers a DataView with napi_generic_failure where Node answers napi_invalid_arg.
  bool isTypedArray = false;
  if (napi_is_typedarray(env, v, &isTypedArray) == napi_ok && !isTypedArray) {
    return napiError(napi_invalid_arg, "Get TypedArray info failed");
  }
#endif
  // The data pointer that Node-API gives already includes the array's byte offset.
  napi_status s = napi_get_typedarray_info(env, v, &type, &length, &data, &arrayBuffer, &offset);
  if (s != napi_ok) return napiError(s, "Get TypedArray info failed");
  if (type != napi_uint8_array) {
    return Error::invalidArg("Expected a Uint8Array, got a typed array of element type " +
                             std::to_string(static_cast<int>(type)));
  }
  if (length == 0) return ByteView{};
  return ByteView{static_cast<const uint8_t*>(data), length};
}

Result<std::vector<std::string>> readStrings(napi_env env, napi_value v) {
  bool isArray = false;
  napi_status s = napi_is_array(env, v, &isArray);
  if (s != napi_ok) return napiError(s, "Failed to check given napi value is array");
  if (!isArray) return Error::invalidArg("Given napi value is not an array");
  uint32_t length = 0;
  s = napi_get_array_length(env, v, &length);
  if (s != napi_ok) return napiError(s, "Failed to get Array length");
  std::vector<std::string> out;
  out.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element;
    s = napi_get_element(env, v, i, &element);
    if (s != napi_ok) return napiError(s, "Failed to get element with index `" + std::to_string(i) + "`");
    size_t size = 0;
    s = napi_get_value_string_utf8(env, element, nullptr, 0, &size);
    if (s == napi_string_expected) {
      return Error::invalidArg("The array holds an element of another type than string at index `" +
                               std::to_string(i) + "`, so it cannot become a list of strings");
    }
    if (s != napi_ok) return napiError(s, "Failed to read the string at index `" + std::to_string(i) + "`");
    std::string text(size, '\0');
    s = napi_get_value_string_utf8(env, element, text.data(), size + 1, &size);
    if (s != napi_ok) return napiError(s, "Failed to read the string at index `" + std::to_string(i) + "`");
    text.resize(size);
    out.push_back(std::move(text));
  }
  return out;
}

Result<bool> isAbsent(napi_env env, napi_value v, const char* kind) {
  napi_valuetype type;
  napi_status s = napi_typeof(env, v, &type);
  if (s != napi_ok) return napiError(s, std::string("Failed to convert napi value into ") + kind);
  return type == napi_undefined || type == napi_null;
}

Result<int32_t> readEnumNumber(napi_env env, napi_value v, const char* enumName, const EnumMember* members,
                               size_t count) {
  Result<int32_t> r = readInt32(env, v, "a signed 32-bit integer");
  if (!r.ok()) {
    return Error{r.error().status,
                 std::string("Failed to convert napi value into enum `") + enumName + "`. " + r.error().text()};
  }
  for (size_t i = 0; i < count; ++i) {
    if (members[i].number == r.value()) return r.value();
  }
  return Error::invalidArg("value `" + std::to_string(r.value()) + "` does not match any variant of enum `" +
                           enumName + "`");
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
  return made([&](napi_value* out) { return napi_get_undefined(env, out); }, "Failed to create napi undefined value");
}

Result<napi_value> makeNull(napi_env env) {
  return made([&](napi_value* out) { return napi_get_null(env, out); },
              "Failed to convert an absent optional value into a napi value");
}

Result<napi_value> makeUint32(napi_env env, uint32_t v) {
  return made([&](napi_value* out) { return napi_create_uint32(env, v, out); },
              "Failed to convert an unsigned integer into a napi value");
}

Result<napi_value> makeInt32(napi_env env, int32_t v) {
  return made([&](napi_value* out) { return napi_create_int32(env, v, out); },
              "Failed to convert a signed 32-bit integer into a napi value");
}

Result<napi_value> makeBool(napi_env env, bool v) {
  return made([&](napi_value* out) { return napi_get_boolean(env, v, out); },
              "Failed to convert a boolean into a napi value");
}

Result<napi_value> makeBuffer(napi_env env, Bytes bytes) {
  napi_value out;
  if (bytes.empty()) {
    void* data;
    napi_status s = napi_create_buffer(env, 0, &data, &out);
    if (s != napi_ok) return napiError(s, "Failed to create napi buffer");
    return out;
  }
#if defined(__wasm__)
  // A Buffer over the WebAssembly instance's memory would be detached when that memory grows,
  // so the bytes are copied out into a Buffer of JavaScript's own.
  return makeBufferCopy(env, ByteView{bytes.data(), bytes.size()});
#else
  // The Buffer takes over the vector's memory; the finaliser frees it with the Buffer.
  auto* owned = new Bytes(std::move(bytes));
  napi_status s = napi_create_external_buffer(env, owned->size(), owned->data(), releaseBytes, owned, &out);
  if (s == napi_ok) return out;
  if (s == napi_no_external_buffers_allowed) {
    // Refused before anything was made: the bytes are still ours to copy and free.
    void* copy;
    s = napi_create_buffer_copy(env, owned->size(), owned->data(), &copy, &out);
    delete owned;
    if (s != napi_ok) return napiError(s, "Failed to create napi buffer");
    return out;
  }
  // Any other refusal may come after Node has handed the bytes to the finaliser: a length above
  // the runtime's Buffer limit is released through it at once (with a RangeError pending), a
  // half-made Buffer when it is collected. Freeing them here as well would free them twice, so
  // they are left to the finaliser. Only a call refused on entry keeps them, which happens only
  // while the environment is being torn down; they are then lost with it.
  return napiError(s, "Failed to create napi buffer");
#endif
}

Result<napi_value> makeBufferCopy(napi_env env, ByteView bytes) {
  napi_value out;
  void* data;
  napi_status s = napi_create_buffer_copy(env, bytes.size, bytes.size ? bytes.data : nullptr, &data, &out);
  if (s != napi_ok) return napiError(s, "Failed to create napi buffer");
  return out;
}

Result<napi_value> makeStrings(napi_env env, const std::vector<std::string>& strings) {
  napi_value array;
  napi_status s = napi_create_array_with_length(env, strings.size(), &array);
  if (s != napi_ok) return napiError(s, "Failed to create napi Array");
  for (size_t i = 0; i < strings.size(); ++i) {
    napi_value text;
    s = napi_create_string_utf8(env, strings[i].data(), strings[i].size(), &text);
    if (s != napi_ok) return napiError(s, "Failed to convert a string into a JavaScript string");
    s = napi_set_element(env, array, static_cast<uint32_t>(i), text);
    if (s != napi_ok) return napiError(s, "Failed to set element with index `" + std::to_string(i) + "`");
  }
  return array;
}

}  // namespace gifsmith
