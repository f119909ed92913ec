// The Optimization engine class (reached through engine.js, not the main exports): optimize's
// work as one static function, over core/objects/optimization.h.
#include "core/objects/optimization.h"
#include "napi/call.h"
#include "napi/classes/classes.h"

namespace gifsmith {
namespace {

constexpr MemberSpec kMembers[] = {
    staticMethod<&Optimization::run>("run"),
};

}  // namespace

const ClassSpec kOptimizationClass = classSpec("Optimization", kMembers);

}  // namespace gifsmith
