// The Frame class as JavaScript sees it. It has no constructor of its own: frames come from
// the static factories and from the decoder.
#include "core/objects/frame.h"
#include "napi/call.h"
#include "napi/classes/classes.h"

namespace gifsmith {
namespace {

constexpr MemberSpec kMembers[] = {
    getter<&Frame::getBuffer>("buffer"),
    disposer<Frame>(),
    staticMethod<&Frame::fromHex>("fromHex"),
    staticMethod<&Frame::fromIndexedPixels>("fromIndexedPixels"),
    staticMethod<&Frame::fromRgb>("fromRgb"),
    staticMethod<&Frame::fromRgba>("fromRgba"),
    getter<&Frame::getPalette>("palette"),
    method<&Frame::setBuffer>("setBuffer"),
    method<&Frame::setPalette>("setPalette"),
    accessor<&Frame::getDelay, &Frame::setDelay>("delay"),
    accessor<&Frame::getDispose, &Frame::setDispose>("dispose"),
    accessor<&Frame::getTransparent, &Frame::setTransparent>("transparent"),
    accessor<&Frame::getNeedsUserInput, &Frame::setNeedsUserInput>("needsUserInput"),
    accessor<&Frame::getTop, &Frame::setTop>("top"),
    accessor<&Frame::getLeft, &Frame::setLeft>("left"),
    accessor<&Frame::getWidth, &Frame::setWidth>("width"),
    accessor<&Frame::getHeight, &Frame::setHeight>("height"),
    accessor<&Frame::getInterlaced, &Frame::setInterlaced>("interlaced"),
};

}  // namespace

const ClassSpec kFrameClass = classSpec("Frame", kMembers);

}  // namespace gifsmith
