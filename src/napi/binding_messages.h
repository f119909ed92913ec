// The fixed texts of the binding layer's own failures. Callers compare these word for word
// (tests, programs matching `message`, the typings that list them), so each exists here once and
// none may be reworded, not even to fix its grammar or capitals. Texts that carry a value are
// made by the functions below, from the fixed parts kept here.
//
// The core's texts are in core/common/messages.h, under the same rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gifsmith::messages {

// ---- the calling frame (call.h) -------------------------------------------------------

// napi_get_cb_info or napi_get_new_target failed.
inline constexpr const char* kInitializeCall = "Failed to initialize napi function call.";
// Wrapping the record a constructor made into its new object failed.
inline constexpr const char* kInitializeConstructor = "Failed to initialize class `constructor`";
inline std::string initializeConstructor(const char*) { return kInitializeConstructor; }

// "Class constructor `{C}` cannot be invoked without `new`".
inline std::string constructorWithoutNew(const char* className) {
  return "Class constructor `" + std::string(className) + "` cannot be invoked without `new`";
}

// "1 arguments required by received {n}.": a setter called with no argument.
inline std::string setterArgumentMissing(size_t received) {
  return "1 arguments required by received " + std::to_string(received) + ".";
}

// A message about a class, made only when a call fails: the hot path of every member call
// (unwrapping its receiver, wrapping the record it returns) then builds no string.
struct ClassMessage {
  std::string (*text)(const char* className);
  const char* className;
  std::string str() const { return text(className); }
};

// "Failed to unwrap exclusive reference of `{C}` type from napi value": the receiver of an
// instance member is not an instance of its class.
inline std::string unwrapReceiver(const char* className) {
  return "Failed to unwrap exclusive reference of `" + std::string(className) + "` type from napi value";
}

// "This {Class} was disposed and can no longer be used": any use after [Symbol.dispose]().
inline std::string disposed(const char* className) {
  return std::string("This ") + className + " was disposed and can no longer be used";
}

// ---- arguments (convert.h, convert.cpp) -----------------------------------------------

// What a number argument was to become, the {kind} of conversionFailed.
inline constexpr const char* kKindU8 = "an unsigned 8-bit integer";
inline constexpr const char* kKindU16 = "an unsigned 16-bit integer";
inline constexpr const char* kKindU32 = "an unsigned 32-bit integer";
inline constexpr const char* kKindI16 = "a signed 16-bit integer";
inline constexpr const char* kKindI32 = "a signed 32-bit integer";
inline constexpr const char* kKindI64 = "a signed 64-bit integer";
// What an optional argument was to become, the {kind} of convertInto.
inline constexpr const char* kKindBoolean = "a boolean";
inline constexpr const char* kKindOptionalValue = "an optional value";
inline constexpr const char* kKindOptionalInstance = "an optional class instance";

// A number that was read but does not fit the parameter's type.
inline constexpr const char* kU32ToU8 = "Failed to convert u32 to u8";
inline constexpr const char* kU32ToU16 = "Failed to convert u32 to u16";
inline constexpr const char* kI32ToI16 = "Failed to convert i32 to i16";

// "Failed to convert napi value {Type} into {kind}": a number argument of another type.
inline std::string conversionFailed(const char* typeWord, const char* kind) {
  return std::string("Failed to convert napi value ") + typeWord + " into " + kind;
}

// "Failed to convert napi value into {kind}".
inline std::string convertInto(const char* kind) { return std::string("Failed to convert napi value into ") + kind; }

// "Failed to recover `{C}` type from napi value": an argument is not an instance of its class.
inline std::string recoverInstance(const char* className) {
  return "Failed to recover `" + std::string(className) + "` type from napi value";
}

// Byte arguments.
inline constexpr const char* kTypedArrayInfo = "Get TypedArray info failed";
// "Expected a Uint8Array, got a typed array of element type {n}".
inline std::string notUint8Array(int elementType) {
  return "Expected a Uint8Array, got a typed array of element type " + std::to_string(elementType);
}

// String-array arguments.
inline constexpr const char* kCheckArray = "Failed to check given napi value is array";
inline constexpr const char* kNotArray = "Given napi value is not an array";
inline constexpr const char* kArrayLength = "Failed to get Array length";

// "The array of {n} elements is too long: at most {max} strings can be converted".
inline std::string stringArrayTooLong(uint32_t length, uint32_t max) {
  return "The array of " + std::to_string(length) + " elements is too long: at most " + std::to_string(max) +
         " strings can be converted";
}
// "Failed to get element with index `{i}`".
inline std::string getElement(uint32_t index) {
  return "Failed to get element with index `" + std::to_string(index) + "`";
}
// "The array holds an element of another type than string at index `{i}`, so it cannot become a list of strings".
inline std::string elementNotString(uint32_t index) {
  return "The array holds an element of another type than string at index `" + std::to_string(index) +
         "`, so it cannot become a list of strings";
}
// "Failed to read the string at index `{i}`".
inline std::string readStringAt(uint32_t index) {
  return "Failed to read the string at index `" + std::to_string(index) + "`";
}

// "Failed to convert napi value into enum `{E}`. {reason}": the reason is that of the number's
// conversion.
inline std::string enumConversion(const char* enumName, const std::string& reason) {
  return std::string("Failed to convert napi value into enum `") + enumName + "`. " + reason;
}
// "value `{n}` does not match any variant of enum `{E}`".
inline std::string enumNoVariant(int32_t value, const char* enumName) {
  return "value `" + std::to_string(value) + "` does not match any variant of enum `" + enumName + "`";
}

// ---- results (convert.cpp) ------------------------------------------------------------

inline constexpr const char* kMakeUndefined = "Failed to create napi undefined value";
inline constexpr const char* kMakeNull = "Failed to convert an absent optional value into a napi value";
inline constexpr const char* kMakeUint32 = "Failed to convert an unsigned integer into a napi value";
inline constexpr const char* kMakeInt32 = "Failed to convert a signed 32-bit integer into a napi value";
inline constexpr const char* kMakeBool = "Failed to convert a boolean into a napi value";
inline constexpr const char* kMakeBuffer = "Failed to create napi buffer";
inline constexpr const char* kMakeArray = "Failed to create napi Array";
inline constexpr const char* kMakeString = "Failed to convert a string into a JavaScript string";

// "Failed to set element with index `{i}`".
inline std::string setElement(size_t index) {
  return "Failed to set element with index `" + std::to_string(index) + "`";
}

// ---- instances (instances.h, instances.cpp) -------------------------------------------

inline constexpr const char* kStoreClassReferences = "Failed to store the class references of this environment";

// "Failed to keep a reference to class `{C}`".
inline std::string keepClassReference(const char* className) {
  return "Failed to keep a reference to class `" + std::string(className) + "`";
}
// "Failed to get constructor of class `{C}` while converting the result: the class is not
// registered in this environment".
inline std::string classNotRegistered(const char* className) {
  return "Failed to get constructor of class `" + std::string(className) +
         "` while converting the result: the class is not registered in this environment";
}
// "Failed to get constructor reference of class `{C}`".
inline std::string constructorReference(const char* className) {
  return "Failed to get constructor reference of class `" + std::string(className) + "`";
}
// "Failed to construct class `{C}`".
inline std::string constructClass(const char* className) {
  return "Failed to construct class `" + std::string(className) + "`";
}
// "Failed to wrap native object of class `{C}`".
inline std::string wrapNativeObject(const char* className) {
  return "Failed to wrap native object of class `" + std::string(className) + "`";
}

// The WeakMap that ties stored bytes (call_store.h) to their objects.
inline constexpr const char* kMakeHeldTable = "Failed to make the table that keeps stored bytes alive";
inline constexpr const char* kHoldStoredBytes = "Failed to keep stored bytes with their object";

// ---- registration (registry.cpp) ------------------------------------------------------

// `new` on a class that has no constructor of its own (Frame).
inline constexpr const char* kNoConstructor = "Class contains no `constructor`, can not new it!";
inline constexpr const char* kMakeObject = "Failed to create napi object";

// "Failed to register function `{native}`".
inline std::string registerFunction(const char* nativeName) {
  return "Failed to register function `" + std::string(nativeName) + "`";
}
// "Failed to register export `{js}`".
inline std::string registerExport(const char* jsName) {
  return "Failed to register export `" + std::string(jsName) + "`";
}
// "Failed to register class `{js}` generate by struct `{native}`".
inline std::string registerClass(const char* jsName, const char* nativeName) {
  return "Failed to register class `" + std::string(jsName) + "` generate by struct `" + nativeName + "`";
}
// "Failed to defined enum `{E}`".
inline std::string defineEnum(const char* enumName) { return "Failed to defined enum `" + std::string(enumName) + "`"; }

// ---- fatal stops (throw.cpp), written to stderr before the process ends ----------------

inline constexpr const char* kFatalPendingCheck = "napi_is_exception_pending failed while throwing an error";
inline constexpr const char* kFatalClearException = "napi_get_and_clear_last_exception failed while throwing an error";

// ---- promise functions (async_call.*) --------------------------------------------------
inline constexpr const char* kKeepArgument = "Failed to keep an argument for the call";
inline constexpr const char* kCreateAsyncWork = "Failed to create async work";
inline constexpr const char* kQueueAsyncWork = "Failed to queue async work";
inline constexpr const char* kCreatePromise = "Failed to create a promise";
inline constexpr const char* kMakeErrorObject = "Failed to create an error object";

}  // namespace gifsmith::messages
