#include "napi/instances.h"

#include <chrono>
#include <map>

namespace gifsmith {
namespace {

// Set only around napi_new_instance, per thread, so that a worker's constructions never
// affect another's.
#if defined(__wasm__)
bool tConstructingFromNative = false;  // a WebAssembly instance runs on one thread
#else
thread_local bool tConstructingFromNative = false;
#endif

// Per-environment state: the constructor of each class, kept alive by a reference. Stored as
// the environment's instance data, so it is released when the environment ends.
struct EnvironmentData {
  napi_env env;
  std::map<std::string, napi_ref, std::less<>> constructors;
  // The WeakMap of held Buffers and its set, delete and get functions, made on first use.
  napi_ref held = nullptr;
  napi_ref heldSet = nullptr;
  napi_ref heldDelete = nullptr;
  napi_ref heldGet = nullptr;
};

void releaseEnvironmentData(napi_env env, void* data, void*) {
  auto* state = static_cast<EnvironmentData*>(data);
  for (auto& entry : state->constructors) napi_delete_reference(env, entry.second);
  for (napi_ref ref : {state->held, state->heldSet, state->heldDelete, state->heldGet}) {
    if (ref != nullptr) napi_delete_reference(env, ref);
  }
  delete state;
}

EnvironmentData* environmentData(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<EnvironmentData*>(data);
}

EnvironmentData* ensureEnvironmentData(napi_env env, Error& error) {
  EnvironmentData* state = environmentData(env);
  if (state != nullptr) return state;
  state = new EnvironmentData{env, {}};
  napi_status s = napi_set_instance_data(env, state, releaseEnvironmentData, nullptr);
  if (s != napi_ok) {
    delete state;
    error = napiError(s, messages::kStoreClassReferences);
    return nullptr;
  }
  return state;
}

// The WeakMap and its methods, made and kept on first use; `getFn` may be null.
Outcome heldTable(napi_env env, napi_value* table, napi_value* setFn, napi_value* deleteFn,
                  napi_value* getFn = nullptr) {
  Error error;
  EnvironmentData* state = ensureEnvironmentData(env, error);
  if (state == nullptr) return error;
  const char* failure = messages::kMakeHeldTable;
  napi_status s;
  if (state->held == nullptr) {
    napi_value global, ctor, map, set, del, get;
    s = napi_get_global(env, &global);
    if (s == napi_ok) s = napi_get_named_property(env, global, "WeakMap", &ctor);
    if (s == napi_ok) s = napi_new_instance(env, ctor, 0, nullptr, &map);
    if (s == napi_ok) s = napi_get_named_property(env, map, "set", &set);
    if (s == napi_ok) s = napi_get_named_property(env, map, "delete", &del);
    if (s == napi_ok) s = napi_get_named_property(env, map, "get", &get);
    napi_ref refs[4] = {nullptr, nullptr, nullptr, nullptr};
    if (s == napi_ok) s = napi_create_reference(env, map, 1, &refs[0]);
    if (s == napi_ok) s = napi_create_reference(env, set, 1, &refs[1]);
    if (s == napi_ok) s = napi_create_reference(env, del, 1, &refs[2]);
    if (s == napi_ok) s = napi_create_reference(env, get, 1, &refs[3]);
    if (s != napi_ok) {
      for (napi_ref ref : refs) {
        if (ref != nullptr) napi_delete_reference(env, ref);
      }
      return napiError(s, failure);
    }
    state->held = refs[0];
    state->heldSet = refs[1];
    state->heldDelete = refs[2];
    state->heldGet = refs[3];
  }
  s = napi_get_reference_value(env, state->held, table);
  if (s == napi_ok) s = napi_get_reference_value(env, state->heldSet, setFn);
  if (s == napi_ok) s = napi_get_reference_value(env, state->heldDelete, deleteFn);
  if (s == napi_ok && getFn != nullptr) s = napi_get_reference_value(env, state->heldGet, getFn);
  if (s != napi_ok) return napiError(s, failure);
  return {};
}

// Frees the memory of `bytes`, a held Buffer that nothing but its record referred to, at once
// by detaching its ArrayBuffer. A buffer that cannot be detached (or a value that is not a
// typed array) is left to the collector. The WebAssembly build leaves every one to it.
void detachHeldBytes(napi_env env, napi_value bytes) {
#if defined(__wasm__)
  (void)env;
  (void)bytes;
#else
  bool isTyped = false;
  if (napi_is_typedarray(env, bytes, &isTyped) != napi_ok || !isTyped) return;
  napi_value arrayBuffer = nullptr;
  if (napi_get_typedarray_info(env, bytes, nullptr, nullptr, nullptr, &arrayBuffer, nullptr) != napi_ok) return;
  napi_detach_arraybuffer(env, arrayBuffer);
#endif
}

// The Buffer a holder kept before `held` replaced it: the record no longer refers to it, and
// nothing else can reach it. Its memory is released at once, rather than at the next garbage
// collection: a stream that grows by doubling would otherwise keep every smaller copy of
// itself until then.
void releaseReplaced(napi_env env, napi_value previous, napi_value held) {
  if (previous == nullptr) return;
  bool same = false;
  if (napi_strict_equals(env, previous, held, &same) != napi_ok || same) return;
  detachHeldBytes(env, previous);
}

}  // namespace

Outcome holdWith(napi_env env, napi_value holder, napi_value held) {
  napi_value table, setFn, deleteFn, getFn;
  Outcome found = heldTable(env, &table, &setFn, &deleteFn, &getFn);
  if (!found.ok()) return found;
  napi_value previous = nullptr;
  if (napi_call_function(env, table, getFn, 1, &holder, &previous) != napi_ok) previous = nullptr;
  napi_value args[2] = {holder, held};
  napi_value ignored;
  napi_status s = napi_call_function(env, table, setFn, 2, args, &ignored);
  if (s != napi_ok) return napiError(s, messages::kHoldStoredBytes);
  releaseReplaced(env, previous, held);
  return {};
}

Result<napi_value> heldBy(napi_env env, napi_value holder) {
  napi_value table, setFn, deleteFn, getFn;
  Outcome found = heldTable(env, &table, &setFn, &deleteFn, &getFn);
  if (!found.ok()) return found.error();
  napi_value held;
  napi_status s = napi_call_function(env, table, getFn, 1, &holder, &held);
  if (s != napi_ok) return napiError(s, messages::kHoldStoredBytes);
  return held;
}

void prepareHeldTable(napi_env env) {
  napi_value table, setFn, deleteFn;
  if (!heldTable(env, &table, &setFn, &deleteFn).ok()) {
    // Left for the first holdWith to report; nothing may stay pending from here.
    napi_value ignored;
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending)
      napi_get_and_clear_last_exception(env, &ignored);
  }
}

void releaseHeld(napi_env env, napi_value holder) {
  napi_value table, setFn, deleteFn;
  if (!heldTable(env, &table, &setFn, &deleteFn).ok()) return;
  napi_value ignored;
  napi_call_function(env, table, deleteFn, 1, &holder, &ignored);
}

void freeHeld(napi_env env, napi_value holder) {
  Result<napi_value> held = heldBy(env, holder);
  releaseHeld(env, holder);
  if (held.ok()) detachHeldBytes(env, held.value());
}

const char* typeWord(napi_env env, napi_value value, napi_status* status) {
  napi_valuetype type;
  *status = napi_typeof(env, value, &type);
  if (*status != napi_ok) return "";
  switch (type) {
    case napi_undefined: return "Undefined";
    case napi_null: return "Null";
    case napi_boolean: return "Boolean";
    case napi_number: return "Number";
    case napi_string: return "String";
    case napi_symbol: return "Symbol";
    case napi_object: return "Object";
    case napi_function: return "Function";
    case napi_external: return "External";
    case napi_bigint: return "BigInt";
    default: return "Unknown";
  }
}

bool constructingFromNative() { return tConstructingFromNative; }

const napi_type_tag& loadSalt() {
  // The address of a static of this copy (each loaded copy has its own), the time of the first
  // call and the thread's stack address, spread by a 64-bit mixer; computed once per copy.
  static const napi_type_tag salt = [] {
    auto mix = [](uint64_t x) {
      x ^= x >> 30;
      x *= 0xbf58476d1ce4e5b9ull;
      x ^= x >> 27;
      x *= 0x94d049bb133111ebull;
      return x ^ (x >> 31);
    };
    static const char anchor = 0;
    const uint64_t place = reinterpret_cast<uintptr_t>(&anchor);
    const uint64_t time = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    int local = 0;
    const uint64_t stack = reinterpret_cast<uintptr_t>(&local);
    return napi_type_tag{mix(place ^ mix(time)), mix(stack ^ mix(place + time))};
  }();
  return salt;
}

Outcome rememberConstructor(napi_env env, const char* className, napi_value constructor) {
  Error error;
  EnvironmentData* state = ensureEnvironmentData(env, error);
  if (state == nullptr) return error;
  napi_ref ref;
  napi_status s = napi_create_reference(env, constructor, 1, &ref);
  if (s != napi_ok) return napiError(s, messages::keepClassReference(className));
  auto [it, inserted] = state->constructors.try_emplace(className, ref);
  if (!inserted) {
    napi_delete_reference(env, it->second);
    it->second = ref;
  }
  return {};
}

Result<napi_value> newInstance(napi_env env, const char* className) {
  EnvironmentData* state = environmentData(env);
  auto it = state ? state->constructors.find(className) : decltype(state->constructors)::iterator{};
  if (state == nullptr || it == state->constructors.end()) {
    return Error::invalidArg(messages::classNotRegistered(className));
  }
  napi_value constructor;
  napi_status s = napi_get_reference_value(env, it->second, &constructor);
  if (s != napi_ok || constructor == nullptr) {
    return napiError(s == napi_ok ? napi_generic_failure : s, messages::constructorReference(className));
  }
  napi_value object;
  tConstructingFromNative = true;
  s = napi_new_instance(env, constructor, 0, nullptr, &object);
  tConstructingFromNative = false;
  if (s != napi_ok) return napiError(s, messages::constructClass(className));
  return object;
}

void adjustExternalMemory(napi_env env, int64_t change) {
  int64_t total;
  napi_adjust_external_memory(env, change, &total);
}

Outcome wrapRecord(napi_env env, napi_value object, void* holder, napi_finalize finalize, const napi_type_tag& tag,
                   const messages::ClassMessage& failure) {
  // Tag first, wrap last: once napi_wrap has succeeded the finaliser owns the holder, and no
  // later step may fail and hand it back. (A worker being terminated refuses every further
  // call, napi_remove_wrap included, so a holder wrapped before a failing step would be freed
  // both by the caller and by the finaliser at teardown.) A tagged object whose wrap failed
  // holds no record; unwrapping it fails like any object that was never wrapped.
  napi_status s = napi_type_tag_object(env, object, &tag);
  if (s != napi_ok) return napiError(s, failure.str());
  s = napi_wrap(env, object, holder, finalize, nullptr, nullptr);
  if (s != napi_ok) return napiError(s, failure.str());
  return {};
}

Result<void*> unwrapTagged(napi_env env, napi_value value, const napi_type_tag& tag,
                           const messages::ClassMessage& failure) {
  napi_valuetype type;
  if (napi_typeof(env, value, &type) == napi_ok && type == napi_object) {
    bool matches = false;
    if (napi_check_object_type_tag(env, value, &tag, &matches) == napi_ok && matches) {
      void* record = nullptr;
      napi_status s = napi_unwrap(env, value, &record);
      if (s == napi_ok && record != nullptr) return record;
      return napiError(s == napi_ok ? napi_invalid_arg : s, failure.str());
    }
  }
  // Not an instance of this class: report napi_unwrap's own verdict on the value, or
  // InvalidArg when it is an object wrapped as some other class.
  void* record = nullptr;
  napi_status s = napi_unwrap(env, value, &record);
  return napiError(s == napi_ok ? napi_invalid_arg : s, failure.str());
}

}  // namespace gifsmith
