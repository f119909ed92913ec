// Turning an Error into a thrown JavaScript exception.
#pragma once

#include <node_api.h>

#include "core/common/result.h"

namespace gifsmith {

// Throws `error` as an Error with `code` = status name and `message` = reason, and with
// `reason` = the fault name when the error has one. A JavaScript
// exception that is already pending wins and is rethrown unchanged; PendingException throws
// nothing, since the exception that caused it is still on its way to the caller.
void throwError(napi_env env, const Error& error);

// The Error object throwError throws for `error` (code, message, and reason where there is
// one), made without throwing: what a rejected promise is given.
Result<napi_value> makeErrorObject(napi_env env, const Error& error);

// Throws the error of an allocation that failed inside the module: code "GenericFailure",
// message "out of memory". Makes no C++ allocation of its own; a pending JavaScript exception
// wins as in throwError, and an environment that cannot take even this error is a fatal stop.
void throwOutOfMemory(napi_env env) noexcept;

// Writes a diagnostic line and ends the process.
[[noreturn]] void fatal(const char* what);

}  // namespace gifsmith
