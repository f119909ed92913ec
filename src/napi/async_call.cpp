#include "napi/async_call.h"

namespace gifsmith {

Outcome JobHold::pin(napi_env env, napi_value value) {
  napi_ref ref;
  napi_status s = napi_create_reference(env, value, 1, &ref);
  if (s != napi_ok) return napiError(s, messages::kKeepArgument);
  refs.push_back(ref);
  return {};
}

void JobHold::release(napi_env env) {
  // While the environment is torn down these calls may be refused; the references go with it.
  for (napi_ref ref : refs) napi_delete_reference(env, ref);
  refs.clear();
  copies.clear();
}

namespace {

// A JavaScript exception pending after a failed conversion (a Buffer over the runtime's limit
// leaves a RangeError) is what the promise is rejected with.
bool takePendingException(napi_env env, napi_value* exception) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok || !pending) return false;
  return napi_get_and_clear_last_exception(env, exception) == napi_ok;
}

}  // namespace

void rejectCall(napi_env env, PromiseCall& call, const Error& error) {
  if (call.deferred == nullptr) return;
  napi_value reason;
  if (!takePendingException(env, &reason)) {
    Result<napi_value> made = makeErrorObject(env, error);
    // Only an environment going away refuses to make an Error; there is nobody left to tell.
    if (!made.ok()) return;
    reason = made.value();
  }
  napi_reject_deferred(env, call.deferred, reason);
  call.deferred = nullptr;
}

void resolveCall(napi_env env, PromiseCall& call, Result<napi_value> value) {
  if (!value.ok()) {
    rejectCall(env, call, value.error());
    return;
  }
  if (call.deferred == nullptr) return;
  napi_resolve_deferred(env, call.deferred, value.value());
  call.deferred = nullptr;
}

Result<std::shared_ptr<JobControl>> controlOf(napi_env env, napi_value value) {
  Result<bool> absent = isAbsent(env, value, "a JobControl");
  if (!absent.ok()) return absent.error();
  if (absent.value()) return std::make_shared<JobControl>();
  Result<Wrapped<JobControlObject>*> wrapped =
      unwrapAs<JobControlObject>(env, value, {messages::recoverInstance, "JobControl"});
  if (!wrapped.ok()) return wrapped.error();
  return wrapped.value()->record->control;
}

Outcome queueCall(napi_env env, PromiseCall& call, napi_async_execute_callback execute,
                  napi_async_complete_callback complete, void* data) {
#if defined(__wasm__)
  // One thread and no async work (emnapi's library for wasm32-wasi without threads refuses
  // it): the job runs here and settles its promise, whose handlers still run on a later turn.
  // complete() frees the job; call.work stays null, so it deletes no async work.
  execute(env, data);
  complete(env, napi_ok, data);
  return {};
#else
  napi_value name;
  napi_status s = napi_create_string_utf8(env, "gifsmith", NAPI_AUTO_LENGTH, &name);
  if (s == napi_ok) s = napi_create_async_work(env, nullptr, name, execute, complete, data, &call.work);
  if (s != napi_ok) return napiError(s, messages::kCreateAsyncWork);
  s = napi_queue_async_work(env, call.work);
  if (s != napi_ok) {
    napi_delete_async_work(env, call.work);
    call.work = nullptr;
    return napiError(s, messages::kQueueAsyncWork);
  }
  return {};
#endif
}

}  // namespace gifsmith
