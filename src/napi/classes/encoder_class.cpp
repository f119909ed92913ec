// The Encoder class as JavaScript sees it: one line per member, over the record in core/objects.
#include "core/objects/encoder.h"
#include "napi/call.h"
#include "napi/classes/classes.h"

namespace gifsmith {
namespace {

constexpr MemberSpec kMembers[] = {
    method<&Encoder::addFrame>("addFrame"),
    disposer<Encoder>(),
    constructor<&Encoder::construct>(),
    method<&Encoder::getBuffer>("getBuffer"),
    getter<&Encoder::getPalette>("palette"),
    method<&Encoder::setRepeat>("setRepeat"),
    getter<&Encoder::getWidth>("width"),
    getter<&Encoder::getHeight>("height"),
};

}  // namespace

const ClassSpec kEncoderClass = classSpec("Encoder", kMembers);

}  // namespace gifsmith
