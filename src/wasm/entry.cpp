// The entry point a WebAssembly host of Node-API looks for. It registers the module exactly as
// the native addon's entry does (src/napi/entry.cpp), under the name the host calls.
#include <node_api.h>

extern "C" napi_value napi_register_module_v1(napi_env env, napi_value exports);

extern "C" __attribute__((visibility("default"))) napi_value napi_register_wasm_v1(napi_env env, napi_value exports) {
  return napi_register_module_v1(env, exports);
}
