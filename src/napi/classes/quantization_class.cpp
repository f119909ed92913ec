// The Quantization engine class (reached through engine.js, not the main exports): one line
// per member, over the record in core/objects.
#include "core/objects/quantization.h"
#include "napi/call.h"
#include "napi/classes/classes.h"

namespace gifsmith {
namespace {

constexpr MemberSpec kMembers[] = {
    constructor<&QuantizationObject::construct>(),
    getter<&QuantizationObject::getIndices>("indices"),
    getter<&QuantizationObject::getPalette>("palette"),
    getter<&QuantizationObject::getTransparent>("transparent"),
};

}  // namespace

const ClassSpec kQuantizationClass = classSpec("Quantization", kMembers);

}  // namespace gifsmith
