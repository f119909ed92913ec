// Registration of the export table into one environment's exports object.
#pragma once

#include <node_api.h>

#include "core/common/result.h"
#include "napi/call.h"
#include "napi/convert.h"

namespace gifsmith {

// A plain export: either a function (made with napi_create_function under the JavaScript
// name; `nativeName` names it in the failure message) or a value made by `create`.
struct ExportSpec {
  const char* jsName;
  const char* nativeName;
  napi_callback function;
  Result<napi_value> (*create)(napi_env env);
};

template <auto F>
constexpr ExportSpec function(const char* jsName, const char* nativeName) {
  return {jsName, nativeName, &invoke<F, MemberKind::Function>, nullptr};
}

Result<napi_value> createEnumObject(napi_env env, const char* name, const EnumMember* members, size_t count);

template <BoundaryEnum E>
Result<napi_value> createEnum(napi_env env) {
  return createEnumObject(env, EnumInfo<E>::kName, EnumInfo<E>::kMembers, std::size(EnumInfo<E>::kMembers));
}

template <BoundaryEnum E>
constexpr ExportSpec enumeration() {
  return {EnumInfo<E>::kName, EnumInfo<E>::kName, nullptr, &createEnum<E>};
}

// Attaches the plain exports in order, then defines each class and attaches its
// constructor. A failing entry is thrown into JavaScript and the next one is attempted.
void registerExports(napi_env env, napi_value exports, const ExportSpec* plain, size_t plainCount,
                     const ClassSpec* const* classes, size_t classCount);

// The name of the one non-enumerable property of the exports object that holds the engine
// classes, which only the package's own JavaScript entries use. lib/addon.js takes it off the
// exports object before anyone else sees it, so the main entry's exports stay what they are.
inline constexpr const char* kEngineProperty = "__gifsmithEngine";

// Defines the engine classes on a fresh object and attaches it to the exports object under
// kEngineProperty (configurable, not enumerable, not writable).
void registerEngine(napi_env env, napi_value exports, const ClassSpec* const* classes, size_t classCount);

}  // namespace gifsmith
