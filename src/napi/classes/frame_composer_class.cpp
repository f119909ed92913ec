// The FrameComposer engine class behind gifsmith/animation's composeFrames: one line per
// member, over the composer in core/animation.
#include "napi/call.h"
#include "napi/classes/classes.h"
#include "core/animation/frame_composer.h"

namespace gifsmith {
namespace {

// A getter is read as a plain property, so isOverBudget appears as overBudget, while advance,
// pictureInto and release must be called. There is no disposer entry here: release is an ordinary
// named method.
constexpr MemberSpec kMembers[] = {
    constructor<&FrameComposer::construct>(),
    method<&FrameComposer::advance>("advance"),
    getter<&FrameComposer::getCopiedBytes>("copiedBytes"),
    getter<&FrameComposer::getDelay>("delay"),
    getter<&FrameComposer::getHeight>("height"),
    getter<&FrameComposer::getIndex>("index"),
    getter<&FrameComposer::isOverBudget>("overBudget"),
    getter<&FrameComposer::getPeakBytes>("peakBytes"),
    getter<&FrameComposer::getRepeat>("repeat"),
    method<&FrameComposer::pictureInto>("pictureInto"),
    method<&FrameComposer::release>("release"),
    getter<&FrameComposer::getWidth>("width"),
    getter<&FrameComposer::getWorkingBytes>("workingBytes"),
};

}  // namespace

// Only this spec is visible to other files; kMembers sits in the unnamed namespace, so it cannot
// clash with the other class files' tables of that name.
const ClassSpec kFrameComposerClass = classSpec("FrameComposer", kMembers);

}  // namespace gifsmith
