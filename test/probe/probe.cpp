// A test-only addon that runs the calling frame and the value conversions over members of
// every parameter and result kind, including the kinds and class-instance arguments that the
// module's own exports do not all use yet. It registers through the same table machinery as
// the module, so what the tests see here is what any exported member sees.
#include <node_api.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/common/enums.h"
#include "napi/call.h"
#include "napi/registry.h"
#include "napi/throw.h"

namespace gifsmith::probe {
namespace {

// Two small classes, so that a receiver or an argument of the wrong class can be tried.
struct Alpha {
  static constexpr const char* kClassName = "Alpha";
  int32_t value = 0;

  static std::unique_ptr<Alpha> construct(int32_t v) {
    auto a = std::make_unique<Alpha>();
    a->value = v;
    return a;
  }
  int32_t getValue() const { return value; }
  void setValue(int32_t v) { value = v; }
  // A second instance, made from native code.
  std::unique_ptr<Alpha> twin() const { return construct(value); }
  std::unique_ptr<Alpha> none() const { return nullptr; }
};

struct Beta {
  static constexpr const char* kClassName = "Beta";
  int32_t seen = 0;

  static std::unique_ptr<Beta> construct() { return std::make_unique<Beta>(); }
  // Reads an Alpha argument; the optional one counts as 0 when absent.
  int32_t take(Ref<Alpha> a, OptRef<Alpha> b) {
    seen = a->value + (b ? b->value : 0);
    return seen;
  }
  int32_t getSeen() const { return seen; }
};

uint8_t u8(uint8_t v) { return v; }
uint16_t u16(uint16_t v) { return v; }
uint32_t u32(uint32_t v) { return v; }
int16_t i16(int16_t v) { return v; }
int32_t i32(int32_t v) { return v; }
// There is no 64-bit number result; the value comes back as its decimal text.
std::vector<std::string> i64(int64_t v) { return {std::to_string(v)}; }
bool boolean(bool v) { return v; }
std::optional<uint8_t> optU8(std::optional<uint8_t> v) { return v; }
std::optional<bool> optBool(std::optional<bool> v) { return v; }
// The bytes of the view, copied into a new result.
Bytes bytes(ByteView v) { return v.copy(); }
std::optional<Bytes> optBytes(std::optional<ByteView> v) {
  if (!v) return std::nullopt;
  return v->copy();
}
// Where the view starts inside its ArrayBuffer is not visible to a member; its length is.
uint32_t viewLength(ByteView v) { return static_cast<uint32_t>(v.size); }
std::vector<std::string> strings(std::vector<std::string> v) { return v; }
ColorOutput colorOutput(ColorOutput v) { return v; }
DisposalMethod disposal(DisposalMethod v) { return v; }
// Reads arguments left to right: with two bad arguments the first one is reported.
uint32_t pair(uint8_t a, bool b) { return a + (b ? 1000u : 0u); }
// An error with the status of the given number and the given reason (first string, or empty).
Outcome fail(uint32_t status, std::vector<std::string> reason) {
  return Error{statusFromNumber(static_cast<int>(status)), reason.empty() ? std::string() : reason[0]};
}

// An allocation no machine can satisfy, made inside a call: the calling frame must turn the
// std::bad_alloc into a thrown error. Called as an explicit operator new so that the compiler
// cannot drop it.
uint32_t allocateTooMuch() {
  void* p = ::operator new (size_t{1} << 62);
  ::operator delete(p);
  return 0;
}
// Whether anyone in the process has installed a new-handler; the module must not.
bool newHandlerInstalled() { return std::get_new_handler() != nullptr; }

// Raises a JavaScript exception and then throws a record of our own: the JavaScript exception
// must be the one the caller sees.
napi_value throwWhilePending(napi_env env, napi_callback_info) noexcept {
  napi_throw_type_error(env, nullptr, "raised by JavaScript first");
  throwError(env, Error::invalidArg("our own record"));
  return nullptr;
}

constexpr MemberSpec kAlphaMembers[] = {
    constructor<&Alpha::construct>(),
    accessor<&Alpha::getValue, &Alpha::setValue>("value"),
    method<&Alpha::twin>("twin"),
    method<&Alpha::none>("none"),
};
constexpr MemberSpec kBetaMembers[] = {
    constructor<&Beta::construct>(),
    method<&Beta::take>("take"),
    getter<&Beta::getSeen>("seen"),
};
constexpr ClassSpec kAlphaClass = classSpec("Alpha", kAlphaMembers);
constexpr ClassSpec kBetaClass = classSpec("Beta", kBetaMembers);

const ExportSpec kPlain[] = {
    function<&u8>("u8", "u8"),
    function<&u16>("u16", "u16"),
    function<&u32>("u32", "u32"),
    function<&i16>("i16", "i16"),
    function<&i32>("i32", "i32"),
    function<&i64>("i64", "i64"),
    function<&boolean>("boolean", "boolean"),
    function<&optU8>("optU8", "opt_u8"),
    function<&optBool>("optBool", "opt_bool"),
    function<&bytes>("bytes", "bytes"),
    function<&optBytes>("optBytes", "opt_bytes"),
    function<&viewLength>("viewLength", "view_length"),
    function<&strings>("strings", "strings"),
    function<&colorOutput>("colorOutput", "color_output"),
    function<&disposal>("disposal", "disposal"),
    function<&pair>("pair", "pair"),
    function<&fail>("fail", "fail"),
    function<&allocateTooMuch>("allocateTooMuch", "allocate_too_much"),
    function<&newHandlerInstalled>("newHandlerInstalled", "new_handler_installed"),
    {"throwWhilePending", "throw_while_pending", &throwWhilePending, nullptr},
    enumeration<ColorOutput>(),
};
const ClassSpec* const kClasses[] = {&kAlphaClass, &kBetaClass};

}  // namespace
}  // namespace gifsmith::probe

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  using namespace gifsmith::probe;
  gifsmith::registerExports(env, exports, kPlain, std::size(kPlain), kClasses, std::size(kClasses));
  return exports;
}
