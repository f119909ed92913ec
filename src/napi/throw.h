// Turning an Error into a thrown JavaScript exception.
#pragma once

#include <node_api.h>

#include "core/common/result.h"

namespace gifsmith {

// Throws `error` as an Error with `code` = status name and `message` = reason. A JavaScript
// exception that is already pending wins and is rethrown unchanged; PendingException throws
// nothing, since the exception that caused it is still on its way to the caller.
void throwError(napi_env env, const Error& error);

// Writes a diagnostic line and ends the process.
[[noreturn]] void fatal(const char* what);

}  // namespace gifsmith
