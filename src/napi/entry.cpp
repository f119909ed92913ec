// The module's entry point, called once for every JavaScript environment (the main thread
// and each worker) that loads the addon.
//
// The module leaves the process-wide new-handler alone: the process may hold other addons
// that catch std::bad_alloc themselves, and a handler of ours would outlive this library
// once a worker that loaded it is gone. An allocation that fails during registration or a
// call is caught where the C++ code meets Node-API and thrown as a JavaScript error.
#include <node_api.h>

#include <new>
#if !defined(__wasm__)
#include <condition_variable>
#include <mutex>
#endif

#include "core/common/catch_bad_alloc.h"
#include "napi/export_table.h"
#include "napi/instances.h"
#include "napi/throw.h"

namespace {

#if !defined(__wasm__)
// The first environment registers at once; any other that arrives before it has finished
// waits on a condition variable until it has. Once open the gate stays open.
std::mutex gGateMutex;
std::condition_variable gGateOpened;
bool gFirstStarted = false;
bool gFirstFinished = false;
#endif

void registerAll(napi_env env, napi_value exports) noexcept {
  GIFSMITH_TRY {
    gifsmith::registerExports(
        env, exports, gifsmith::kPlainExports, gifsmith::kPlainExportCount, gifsmith::kClasses, gifsmith::kClassCount);
    gifsmith::registerEngine(env, exports, gifsmith::kEngineClasses, gifsmith::kEngineClassCount);
    // The table that keeps stored bytes alive takes WeakMap's methods as they are now, before
    // any script that runs after loading could replace them.
    gifsmith::prepareHeldTable(env);
  }
  GIFSMITH_CATCH_BAD_ALLOC { gifsmith::throwOutOfMemory(env); }
}

napi_value registerModule(napi_env env, napi_value exports) {
#if defined(__wasm__)
  // A WebAssembly instance has one thread and one environment: there is nothing to wait for.
  registerAll(env, exports);
  return exports;
#else
  bool first = false;
  {
    std::unique_lock<std::mutex> lock(gGateMutex);
    if (!gFirstStarted) {
      gFirstStarted = true;
      first = true;
    } else {
      gGateOpened.wait(lock, [] { return gFirstFinished; });
    }
  }
  // A registration that fails still opens the gate, so that no other environment waits for ever.
  registerAll(env, exports);
  if (first) {
    std::lock_guard<std::mutex> lock(gGateMutex);
    gFirstFinished = true;
    gGateOpened.notify_all();
  }
  return exports;
#endif
}

}  // namespace

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return registerModule(env, exports);
}

extern "C" __attribute__((visibility("default"))) int32_t node_api_module_get_api_version_v1() { return NAPI_VERSION; }
