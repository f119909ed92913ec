#include "napi/throw.h"

#include <cstdio>
#include <cstdlib>

#include "core/common/messages.h"
#include "napi/binding_messages.h"
#include "napi/napi_call.h"

namespace gifsmith {
namespace {

// Node-API answers these while an environment is shutting down (a worker being terminated);
// there is no JavaScript left to receive an exception, which is no reason to stop the process.
bool environmentGoingAway(napi_status s) {
  return s == napi_pending_exception || s == napi_closing || static_cast<int>(s) == 23 /* napi_cannot_run_js */;
}

}  // namespace

void fatal(const char* what) {
  std::fprintf(stderr, "gifsmith: fatal: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void throwError(napi_env env, const Error& error) {
  if (error.status == Status::PendingException) return;
  bool pending = false;
  napi_status s = napi_is_exception_pending(env, &pending);
  if (s != napi_ok) {
    if (environmentGoingAway(s)) return;
    fatal(messages::kFatalPendingCheck);
  }
  if (pending) {
    napi_value exception;
    s = napi_get_and_clear_last_exception(env, &exception);
    if (s != napi_ok) {
      if (environmentGoingAway(s)) return;
      fatal(messages::kFatalClearException);
    }
    napi_throw(env, exception);
    return;
  }
  Result<napi_value> object = makeErrorObject(env, error);
  if (!object.ok()) {
    // Only a dying environment refuses to make two strings and an error object; fall back to
    // the plain form so that an exception is pending wherever one can be.
    napi_throw_error(env, statusName(error.status), error.reason.c_str());
    return;
  }
  napi_throw(env, object.value());
}

Result<napi_value> makeErrorObject(napi_env env, const Error& error) {
  const char* name = statusName(error.status);
  napi_value code, message, object;
  napi_status s = napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &code);
  if (s == napi_ok) s = napi_create_string_utf8(env, error.reason.data(), error.reason.size(), &message);
  if (s == napi_ok) s = napi_create_error(env, code, message, &object);
  if (s != napi_ok) return napiError(s, messages::kMakeErrorObject);
  if (error.fault != nullptr) {
    // A failure that lost its `reason` still has its message and code; it is given regardless.
    napi_value fault;
    if (napi_create_string_utf8(env, error.fault, NAPI_AUTO_LENGTH, &fault) == napi_ok)
      napi_set_named_property(env, object, "reason", fault);
  }
  return object;
}

void throwOutOfMemory(napi_env env) noexcept {
  bool pending = false;
  napi_status s = napi_is_exception_pending(env, &pending);
  if (s != napi_ok && environmentGoingAway(s)) return;
  if (s == napi_ok && pending) return;  // the exception already on its way reaches the caller
  if (s != napi_ok || napi_throw_error(env, statusName(Status::GenericFailure), messages::kOutOfMemory) != napi_ok)
    fatal(messages::kOutOfMemory);
}

}  // namespace gifsmith
