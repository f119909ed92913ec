/*
 * Turns static tables of functions, enums and classes into properties of a JavaScript object.
 * Plain entries are created and attached one by one; a class is built from its member table,
 * remembered by name through rememberConstructor, and only then attached. The public classes and
 * the engine classes share that path and differ only in the object that receives them. Helpers
 * return an Outcome or Result, and the two public registration functions turn a failure into a
 * JavaScript exception.
 */
#include "napi/registry.h"

#include <vector>

#include "napi/binding_messages.h"
#include "napi/throw.h"

namespace gifsmith {
namespace {

// Classes defined without a constructor of their own (Frame) refuse `new` from JavaScript;
// native code still makes instances through the constructor while its flag is set.
napi_value defaultConstructor(napi_env env, napi_callback_info info) noexcept {
  // Returning null here lets `new` yield the fresh `this`, which the native caller receives as its
  // instance.
  if (constructingFromNative()) return nullptr;
  napi_throw_error(env, nullptr, messages::kNoConstructor);
  return nullptr;
}

// A member keyed by a well-known symbol gets it from the global Symbol; where the runtime has
// no such symbol the member is left out (false).
bool toDescriptor(napi_env env, const MemberSpec& m, napi_property_descriptor& out) {
  out = {m.name, nullptr, m.method, m.getter, m.setter, nullptr, m.attributes, nullptr};
  if (m.symbol == nullptr) return true;
  napi_value global, symbolClass, key;
  napi_valuetype type = napi_undefined;
  // Reading a property that does not exist succeeds and gives undefined, so the final type check
  // is what detects a runtime without this symbol.
  if (napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "Symbol", &symbolClass) != napi_ok ||
      napi_get_named_property(env, symbolClass, m.symbol, &key) != napi_ok || napi_typeof(env, key, &type) != napi_ok ||
      type != napi_symbol) {
    return false;
  }
  // Node-API prefers utf8name whenever it is set, so it must be cleared for the symbol key to take
  // effect.
  out.utf8name = nullptr;
  out.name = key;
  return true;
}

Outcome attachPlain(napi_env env, napi_value exports, const ExportSpec& entry) {
  napi_value value;
  // A null `function` selects `create`; the helpers function() and enumeration() each fill exactly
  // one of the two.
  if (entry.function != nullptr) {
    napi_status s = napi_create_function(env, entry.jsName, NAPI_AUTO_LENGTH, entry.function, nullptr, &value);
    if (s != napi_ok) return napiError(s, messages::registerFunction(entry.nativeName));
  } else {
    Result<napi_value> made = entry.create(env);
    // The error from `create` passes through unchanged, keeping its more specific message.
    if (!made.ok()) return made.error();
    value = made.value();
  }
  napi_status s = napi_set_named_property(env, exports, entry.jsName, value);
  if (s != napi_ok) return napiError(s, messages::registerExport(entry.jsName));
  return {};
}

// Static members go to napi_define_class; instance members are defined on the prototype
// with napi_define_properties, so that their callbacks, not V8's receiver check, decide what a
// wrong `this` gives.
Outcome defineClass(napi_env env, napi_value exports, const ClassSpec& spec) {
  // Shared by the Node-API steps below, so their errors differ only in status.
  const std::string failure = messages::registerClass(spec.jsName, spec.nativeName);
  napi_callback construct = &defaultConstructor;
  std::vector<napi_property_descriptor> statics;
  std::vector<napi_property_descriptor> instance;
  bool haveConstructor = false;
  for (size_t i = 0; i < spec.memberCount; ++i) {
    const MemberSpec& m = spec.members[i];
    // Only the first entry marked as constructor becomes the class's constructor; a further one
    // would be defined as an ordinary member.
    if (m.isConstructor && !haveConstructor) {
      construct = m.method;
      haveConstructor = true;
    } else {
      napi_property_descriptor d;
      // A missing symbol drops this one member and the class is still defined.
      if (!toDescriptor(env, m, d)) continue;
      (m.attributes & napi_static ? statics : instance).push_back(d);
    }
  }
  napi_value cls;
  napi_status s =
      napi_define_class(env, spec.jsName, NAPI_AUTO_LENGTH, construct, nullptr, statics.size(), statics.data(), &cls);
  if (s != napi_ok) return napiError(s, failure);
  napi_value prototype;
  s = napi_get_named_property(env, cls, "prototype", &prototype);
  if (s != napi_ok) return napiError(s, failure);
  s = napi_define_properties(env, prototype, instance.size(), instance.data());
  if (s != napi_ok) return napiError(s, failure);
  // Runs before the class is attached, so a class that could not be remembered does not appear on
  // `exports`.
  Outcome kept = rememberConstructor(env, spec.jsName, cls);
  if (!kept.ok()) return kept;
  s = napi_set_named_property(env, exports, spec.jsName, cls);
  if (s != napi_ok) return napiError(s, failure);
  return {};
}

}  // namespace

// Maps names to numbers only, with no reverse lookup from number to name. The first failure
// abandons the object.
Result<napi_value> createEnumObject(napi_env env, const char* name, const EnumMember* members, size_t count) {
  napi_value object;
  napi_status s = napi_create_object(env, &object);
  if (s != napi_ok) return napiError(s, messages::kMakeObject);
  for (size_t i = 0; i < count; ++i) {
    Result<napi_value> number = makeInt32(env, members[i].number);
    if (!number.ok()) return number.error();
    s = napi_set_named_property(env, object, members[i].name, number.value());
    if (s != napi_ok) return napiError(s, messages::defineEnum(name));
  }
  return object;
}

void registerExports(napi_env env, napi_value exports, const ExportSpec* plain, size_t plainCount,
                     const ClassSpec* const* classes, size_t classCount) {
  for (size_t i = 0; i < plainCount; ++i) {
    Outcome r = attachPlain(env, exports, plain[i]);
    // throwError keeps an exception that is already pending, so after several failures JavaScript
    // sees the first.
    if (!r.ok()) throwError(env, r.error());
  }
  for (size_t i = 0; i < classCount; ++i) {
    Outcome r = defineClass(env, exports, *classes[i]);
    if (!r.ok()) throwError(env, r.error());
  }
}

void registerEngine(napi_env env, napi_value exports, const ClassSpec* const* classes, size_t classCount) {
  napi_value engine;
  napi_status s = napi_create_object(env, &engine);
  if (s != napi_ok) {
    throwError(env, napiError(s, messages::kMakeObject));
    return;
  }
  for (size_t i = 0; i < classCount; ++i) {
    // `engine` stands in for the exports object here, so the constructors become its properties.
    Outcome r = defineClass(env, engine, *classes[i]);
    if (!r.ok()) throwError(env, r.error());
  }
  // The object goes in the value slot, with no method or accessor. Being configurable is what lets
  // JavaScript delete the property later.
  const napi_property_descriptor property = {
      kEngineProperty, nullptr, nullptr, nullptr, nullptr, engine, napi_configurable, nullptr};
  s = napi_define_properties(env, exports, 1, &property);
  if (s != napi_ok) throwError(env, napiError(s, messages::registerExport(kEngineProperty)));
}

}  // namespace gifsmith
