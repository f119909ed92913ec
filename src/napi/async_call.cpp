#include "napi/async_call.h"

#include "core/common/large_copy.h"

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

#if !defined(__wasm__)
namespace {

void releaseHandedOver(napi_env, void*, void* hint) {
  std::unique_ptr<Bytes> bytes(static_cast<Bytes*>(hint));
  releaseLargeBytes(std::move(*bytes));
}

}  // namespace
#endif

Result<napi_value> makeHandedOverBuffer(napi_env env, Bytes&& bytes) {
#if defined(__wasm__)
  // The instance's memory cannot back a Buffer that outlives its growth: always a copy.
  return makeBuffer(env, std::move(bytes));
#else
  if (bytes.size() < kHandOffBytes) return makeBuffer(env, std::move(bytes));
  auto owned = std::make_unique<Bytes>(std::move(bytes));
  napi_value out = nullptr;
  napi_status s = napi_create_external_buffer(env, owned->size(), owned->data(), releaseHandedOver, owned.get(), &out);
  if (s == napi_ok) {
    owned.release();  // the Buffer's finaliser frees them
    return out;
  }
  if ((s == napi_pending_exception || static_cast<int>(s) == 23 /* napi_cannot_run_js */) && out == nullptr) {
    // Refused on entry, before anything was made: the bytes were never handed over and are
    // freed here. (A Buffer made while an exception was pending answers napi_pending_exception
    // too, but with `out` set; it owns the bytes.)
    return napiError(s, messages::kMakeBuffer);
  }
  if (s == napi_no_external_buffers_allowed) return makeBuffer(env, std::move(*owned));
  // Any other refusal comes after Node has handed the bytes to the finaliser (a length above the
  // runtime's Buffer limit is released through it at once, with a RangeError pending): freeing
  // them here as well would free them twice.
  owned.release();
  return napiError(s, messages::kMakeBuffer);
#endif
}

Result<std::shared_ptr<JobControl>> controlOf(napi_env env, napi_value value) {
  Result<bool> absent = isAbsent(env, value, "a JobControl");
  if (!absent.ok()) return absent.error();
  if (absent.value()) return std::make_shared<JobControl>();
  Result<Wrapped<JobControlObject>*> wrapped =
      unwrapAs<JobControlObject>(env, value, messages::recoverInstance("JobControl"));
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
