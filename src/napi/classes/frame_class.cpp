// The Frame class as JavaScript sees it. It has no constructor of its own: frames come from
// the static factories and from the decoder.
#include "core/objects/frame.h"
#include "napi/call.h"
#include "napi/classes/classes.h"

namespace gifsmith {
namespace {

#if defined(__wasm__)
// The receiver's record, or null when it is not a live Frame (the calling frame then reports
// that as it does for every member).
Frame* receiverRecord(napi_env env, napi_callback_info info, napi_value* self) {
  size_t argc = 0;
  if (napi_get_cb_info(env, info, &argc, nullptr, self, nullptr) != napi_ok) return nullptr;
  Result<Wrapped<Frame>*> r = unwrapAs<Frame>(env, *self, {messages::unwrapReceiver, Frame::kClassName});
  return r.ok() ? r.value()->record.get() : nullptr;
}

// frame.buffer: for pixels kept away (away_bytes.h), a copy of the Buffer the object holds,
// made outside the instance's memory; otherwise as every getter is.
napi_value readBuffer(napi_env env, napi_callback_info info) noexcept {
  napi_value self = nullptr;
  Frame* frame = receiverRecord(env, info, &self);
  if (frame == nullptr || !frame->buffer.isAway()) return invoke<&Frame::getBuffer, MemberKind::Getter>(env, info);
  Result<napi_value> copy = copyAwayBytes(env, self, frame->buffer.awaySize());
  if (!copy.ok()) {
    throwError(env, copy.error());
    return nullptr;
  }
  return copy.value();
}

// setBuffer: once the new pixels replace pixels kept away, the object lets go of their Buffer.
napi_value writeBuffer(napi_env env, napi_callback_info info) noexcept {
  napi_value self = nullptr;
  Frame* frame = receiverRecord(env, info, &self);
  const bool wasAway = frame != nullptr && frame->buffer.isAway();
  napi_value out = invoke<&Frame::setBuffer, MemberKind::Method>(env, info);
  if (wasAway && out != nullptr) {
    frame = receiverRecord(env, info, &self);
    if (frame != nullptr && !frame->buffer.isAway()) releaseHeld(env, self);
  }
  return out;
}
#endif

constexpr MemberSpec kMembers[] = {
#if defined(__wasm__)
    {"buffer", nullptr, &readBuffer, nullptr, kInstanceAttributes, false},
#else
    getter<&Frame::getBuffer>("buffer"),
#endif
    disposer<Frame>(),
    staticMethod<&Frame::fromHex>("fromHex"),
    staticMethod<&Frame::fromIndexedPixels>("fromIndexedPixels"),
    staticMethod<&Frame::fromRgb>("fromRgb"),
    staticMethod<&Frame::fromRgba>("fromRgba"),
    getter<&Frame::getPalette>("palette"),
#if defined(__wasm__)
    {"setBuffer", &writeBuffer, nullptr, nullptr, kInstanceAttributes, false},
#else
    method<&Frame::setBuffer>("setBuffer"),
#endif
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
