// The class tables of the exported classes, one per file in this folder; the export table
// lists them.
#pragma once

namespace gifsmith {

struct ClassSpec;

extern const ClassSpec kEncoderClass;
extern const ClassSpec kDecoderClass;
extern const ClassSpec kDecodeOptionsClass;
extern const ClassSpec kFrameClass;
extern const ClassSpec kNeuQuantClass;
extern const ClassSpec kAnimationEncoderClass;
extern const ClassSpec kQuantizationClass;
extern const ClassSpec kOptimizationClass;

// Engine classes (see kEngineClassList).
extern const ClassSpec kFrameComposerClass;
extern const ClassSpec kPromiseJobsClass;
extern const ClassSpec kJobControlClass;
extern const ClassSpec kFrameListClass;
extern const ClassSpec kGifProbeClass;

}  // namespace gifsmith
