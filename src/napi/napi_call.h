// Small helpers for calling Node-API and turning a failed call into an Error.
#pragma once

#include <node_api.h>

#include <string>

#include "core/common/result.h"

namespace gifsmith {

inline Error napiError(napi_status status, std::string reason) {
  return {statusFromNumber(static_cast<int>(status)), std::move(reason)};
}

// The word for a value's JavaScript type used in conversion messages ("Number", "String",
// ...). On failure of napi_typeof, `status` receives its status.
const char* typeWord(napi_env env, napi_value value, napi_status* status);

}  // namespace gifsmith
