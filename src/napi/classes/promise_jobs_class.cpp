// The promise functions behind gifsmith/promises, one line per job (core/objects/animation_jobs.h),
// and the small engine classes their JavaScript side passes in: the JobControl of a call, the
// FrameList of an animation to encode, and the GifProbe record that probe() reads.
#include "core/objects/animation_jobs.h"
#include "napi/async_call.h"
#include "napi/call.h"
#include "napi/classes/classes.h"

namespace gifsmith {
namespace {

// True in the WebAssembly build, where the jobs run within the call on the JavaScript thread
// (async_call.h); promises.js then starts each call a turn later.
bool runsOnCallingThread() {
#if defined(__wasm__)
  return true;
#else
  return false;
#endif
}

constexpr MemberSpec kPromiseJobs[] = {
    asyncFunction<&jobs::composeNext>("composeNext"),
    asyncFunction<&jobs::encodeAnimation>("encodeAnimation"),
    asyncFunction<&jobs::optimize>("optimize"),
    asyncFunction<&jobs::probe>("probe"),
    asyncFunction<&jobs::quantize>("quantize"),
    staticMethod<&runsOnCallingThread>("runsOnCallingThread"),
};

constexpr MemberSpec kJobControlMembers[] = {
    constructor<&JobControlObject::construct>(),
    method<&JobControlObject::abort>("abort"),
    getter<&JobControlObject::getDone>("done"),
    getter<&JobControlObject::getTotal>("total"),
};

constexpr MemberSpec kFrameListMembers[] = {
    constructor<&FrameListObject::construct>(),
    getter<&FrameListObject::getLength>("length"),
    method<&FrameListObject::push>("push"),
};

constexpr MemberSpec kGifProbeMembers[] = {
    constructor<&GifProbe::construct>(),
    getter<&GifProbe::getDelays>("delays"),
    getter<&GifProbe::hasTransparency>("hasTransparency"),
    getter<&GifProbe::getHeight>("height"),
    getter<&GifProbe::getLoops>("loops"),
    getter<&GifProbe::getWidth>("width"),
};

}  // namespace

const ClassSpec kPromiseJobsClass = classSpec("PromiseJobs", kPromiseJobs);
const ClassSpec kJobControlClass = classSpec("JobControl", kJobControlMembers);
const ClassSpec kFrameListClass = classSpec("FrameList", kFrameListMembers);
const ClassSpec kGifProbeClass = classSpec("GifProbe", kGifProbeMembers);

}  // namespace gifsmith
