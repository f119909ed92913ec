// The AnimationEncoder engine class (reached through engine.js, not the main exports): one
// line per member, over the record in core/objects.
#include "core/objects/animation_encoder_object.h"
#include "napi/call.h"
#include "napi/classes/classes.h"

namespace gifsmith {
namespace {

constexpr MemberSpec kMembers[] = {
    method<&AnimationEncoderObject::addFrame>("addFrame"),
    constructor<&AnimationEncoderObject::construct>(),
    method<&AnimationEncoderObject::finish>("finish"),
    method<&AnimationEncoderObject::scanFrame>("scanFrame"),
};

}  // namespace

const ClassSpec kAnimationEncoderClass = classSpec("AnimationEncoder", kMembers);

}  // namespace gifsmith
