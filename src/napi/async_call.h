// The calling frame of promise functions. `asyncFunction<&F>("name")` exports a job F, a plain
// C++ function `Result<T> F(JobControl&, A...)`, as a function that returns a promise:
//
//   name(control, a...)   control: a JobControl instance (or undefined), then F's arguments
//
// On the JavaScript thread the arguments are converted by their types, as the synchronous
// frame does, into values the job owns: a ByteView argument is copied (a caller who changes or
// drops its buffer afterwards changes nothing), an instance argument (Ref, MutRef) is pinned by
// a reference so that its record lives until the promise settles. F then runs on a thread of
// the libuv pool (Node-API async work), polling the control between frames; back on the
// JavaScript thread its Result is converted by Ret<T> and resolves the promise, or its Error
// rejects it with the Error object the synchronous twin would throw (same code, message and
// reason). Nothing throws: a refused argument rejects as well. No C++ exception crosses into
// Node-API or out of the job's thread; a failed allocation is the "out of memory" error.
//
// The WebAssembly build has no threads for async work: there F runs within the call, on the
// JavaScript thread, and the promise is settled before the call returns (queueCall);
// promises.js makes the call a turn after it was asked for, as a pool thread would start it.
#pragma once

#include <node_api.h>

#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/common/catch_bad_alloc.h"
#include "core/common/job_control.h"
#include "core/common/messages.h"
#include "core/common/result.h"
#include "core/objects/job_control_object.h"
#include "napi/call.h"
#include "napi/convert.h"
#include "napi/throw.h"

namespace gifsmith {

// What a call keeps for its job: copies of borrowed bytes and references to pinned objects.
struct JobHold {
  std::deque<std::vector<uint8_t>> copies;
  std::vector<napi_ref> refs;

  Outcome pin(napi_env env, napi_value value);
  // Drops the references (on the JavaScript thread, once the job is over).
  void release(napi_env env);
};

template <class T>
struct AsyncArg {
  static Result<T> read(napi_env env, napi_value v, JobHold&) { return Arg<T>::read(env, v); }
};
template <>
struct AsyncArg<ByteView> {
  static Result<ByteView> read(napi_env env, napi_value v, JobHold& hold) {
    Result<ByteView> view = Arg<ByteView>::read(env, v);
    if (!view.ok()) return view.error();
    const std::vector<uint8_t>& copy = hold.copies.emplace_back(view.value().copy());
    return ByteView{copy.data(), copy.size()};
  }
};
template <class C>
struct AsyncArg<Ref<C>> {
#if defined(__wasm__)
  // Bytes a record holds away are brought back only for the length of a call (away_bytes.h),
  // and a job outlives its call.
  static_assert(!HoldsAwayBytes<C>, "a promise job cannot take a record that holds bytes away");
#endif
  static Result<Ref<C>> read(napi_env env, napi_value v, JobHold& hold) {
    Result<Ref<C>> r = Arg<Ref<C>>::read(env, v);
    if (!r.ok()) return r;
    if (Outcome pinned = hold.pin(env, v); !pinned.ok()) return pinned.error();
    return r;
  }
};
template <class C>
struct AsyncArg<MutRef<C>> {
  static Result<MutRef<C>> read(napi_env env, napi_value v, JobHold& hold) {
    Result<MutRef<C>> r = Arg<MutRef<C>>::read(env, v);
    if (!r.ok()) return r;
    if (Outcome pinned = hold.pin(env, v); !pinned.ok()) return pinned.error();
    return r;
  }
};

template <class F>
struct JobSignature;
template <class T, class... A>
struct JobSignature<Result<T> (*)(JobControl&, A...)> {
  // A job runs on a pool thread, where no Buffer can be made: it takes no Storage (a CallStore
  // lives on the JavaScript thread and makes napi Buffers), and the records it makes own their
  // bytes in vectors. Its Bytes result is copied into a Buffer on the JavaScript thread when
  // the promise settles (complete()).
  static_assert((!std::is_same_v<std::decay_t<A>, Storage> && ...),
                "a promise job cannot take a Storage: its store would make Buffers off the JavaScript thread");
  using Value = T;
  using Slots = std::tuple<std::optional<std::decay_t<A>>...>;
  static constexpr size_t kArity = sizeof...(A);
};

// Promise plumbing shared by every job (async_call.cpp).
struct PromiseCall {
  napi_deferred deferred = nullptr;
  napi_async_work work = nullptr;
  JobHold hold;
  std::shared_ptr<JobControl> control;
};
// Settles and forgets: resolve with `value`, or reject with `error` (or the pending exception).
void resolveCall(napi_env env, PromiseCall& call, Result<napi_value> value);
void rejectCall(napi_env env, PromiseCall& call, const Error& error);
// The JobControl of argv[0], or a fresh one for undefined.
Result<std::shared_ptr<JobControl>> controlOf(napi_env env, napi_value value);
// Queues `call->work` made from execute/complete; the call's promise is in `promise`.
Outcome queueCall(napi_env env, PromiseCall& call, napi_async_execute_callback execute,
                  napi_async_complete_callback complete, void* data);

template <auto F>
struct AsyncJob : PromiseCall {
  using Sig = JobSignature<decltype(F)>;
  typename Sig::Slots slots;
  std::optional<Result<typename Sig::Value>> result;

  template <size_t... I>
  bool convert(napi_env env, napi_value* argv, Error& error, std::index_sequence<I...>) {
    return (convertOne<I>(env, argv, error) && ...);
  }
  template <size_t I>
  bool convertOne(napi_env env, napi_value* argv, Error& error) {
    using T = typename std::tuple_element_t<I, typename Sig::Slots>::value_type;
    Result<T> r = AsyncArg<T>::read(env, argv[I + 1], hold);
    if (!r.ok()) {
      error = std::move(r.error());
      return false;
    }
    std::get<I>(slots).emplace(std::move(r.value()));
    return true;
  }
  template <size_t... I>
  Result<typename Sig::Value> run(std::index_sequence<I...>) {
    return F(*control, std::move(*std::get<I>(slots))...);
  }

  // On a pool thread: no Node-API here.
  static void execute(napi_env, void* data) {
    auto* job = static_cast<AsyncJob*>(data);
    GIFSMITH_TRY { job->result.emplace(job->run(std::make_index_sequence<Sig::kArity>{})); }
    GIFSMITH_CATCH_BAD_ALLOC { job->result.emplace(Error::generic(messages::kOutOfMemory)); }
  }

  static void complete(napi_env env, napi_status status, void* data) {
    std::unique_ptr<AsyncJob> job(static_cast<AsyncJob*>(data));
    GIFSMITH_TRY {
      if (status == napi_cancelled || !job->result) {
        rejectCall(env, *job, JobControl::stopped());
      } else if (!job->result->ok()) {
        rejectCall(env, *job, job->result->error());
      } else {
        resolveCall(env, *job, makeResult(env, std::move(*job->result)));
      }
    }
    GIFSMITH_CATCH_BAD_ALLOC { rejectCall(env, *job, Error::generic(messages::kOutOfMemory)); }
    job->hold.release(env);
    if (job->work) napi_delete_async_work(env, job->work);
  }
};

template <auto F>
napi_value startAsync(napi_env env, napi_callback_info info) noexcept {
  using Job = AsyncJob<F>;
  constexpr size_t N = Job::Sig::kArity + 1;
  napi_value promise = nullptr;
  std::unique_ptr<Job> job;
  GIFSMITH_TRY {
    job = std::make_unique<Job>();
    napi_status s = napi_create_promise(env, &job->deferred, &promise);
    if (s != napi_ok) {
      throwError(env, napiError(s, messages::kCreatePromise));
      return nullptr;
    }
    size_t argc = N;
    napi_value argv[N];
    s = napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    if (s != napi_ok) {
      rejectCall(env, *job, napiError(s, messages::kInitializeCall));
      return promise;
    }
    // Missing arguments read as undefined, as in the synchronous frame.
    napi_value undefined;
    napi_get_undefined(env, &undefined);
    for (size_t i = argc; i < N; ++i) argv[i] = undefined;
    Result<std::shared_ptr<JobControl>> control = controlOf(env, argv[0]);
    Error error;
    bool ready = control.ok();
    if (ready) {
      job->control = std::move(control.value());
      ready = job->convert(env, argv, error, std::make_index_sequence<Job::Sig::kArity>{});
    } else {
      error = std::move(control.error());
    }
    if (!ready) {
      rejectCall(env, *job, error);
      job->hold.release(env);
      return promise;
    }
    Outcome queued = queueCall(env, *job, &Job::execute, &Job::complete, job.get());
    if (!queued.ok()) {
      rejectCall(env, *job, queued.error());
      job->hold.release(env);
      return promise;
    }
    job.release();  // complete() owns it now (and in the WebAssembly build has run already)
    return promise;
  }
  GIFSMITH_CATCH_BAD_ALLOC {
    if (job && job->deferred) {
      rejectCall(env, *job, Error::generic(messages::kOutOfMemory));
      job->hold.release(env);
      return promise;
    }
    throwOutOfMemory(env);
    return nullptr;
  }
}

template <auto F>
constexpr MemberSpec asyncFunction(const char* name) {
  return {name, &startAsync<F>, nullptr, nullptr, kStaticAttributes, false};
}

}  // namespace gifsmith
