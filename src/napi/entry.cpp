// The module's entry point, called once for every JavaScript environment (the main thread
// and each worker) that loads the addon.
#include <node_api.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "napi/export_table.h"

namespace {

// The first environment registers at once; any other that arrives before it has finished
// waits on a condition variable until it has. Once open the gate stays open.
std::mutex gGateMutex;
std::condition_variable gGateOpened;
bool gFirstStarted = false;
bool gFirstFinished = false;

void outOfMemory() {
  std::fputs("gifsmith: fatal: out of memory\n", stderr);
  std::abort();
}

napi_value registerModule(napi_env env, napi_value exports) {
  bool first = false;
  {
    std::unique_lock<std::mutex> lock(gGateMutex);
    if (!gFirstStarted) {
      gFirstStarted = true;
      first = true;
      std::set_new_handler(outOfMemory);
    } else {
      gGateOpened.wait(lock, [] { return gFirstFinished; });
    }
  }
  gifsmith::registerExports(env, exports, gifsmith::kPlainExports, gifsmith::kPlainExportCount, gifsmith::kClasses,
                            gifsmith::kClassCount);
  gifsmith::registerEngine(env, exports, gifsmith::kEngineClasses, gifsmith::kEngineClassCount);
  if (first) {
    std::lock_guard<std::mutex> lock(gGateMutex);
    gFirstFinished = true;
    gGateOpened.notify_all();
  }
  return exports;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env,
                                                                                      napi_value exports) {
  return registerModule(env, exports);
}

extern "C" __attribute__((visibility("default"))) int32_t node_api_module_get_api_version_v1() {
  return NAPI_VERSION;
}
