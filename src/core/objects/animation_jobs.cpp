/*
 * Runs the longer GIF operations as jobs that report progress and can be stopped. Encoding goes
 * over a frame list twice, scanning and then adding, before it finishes the file; probing walks a
 * GIF's frame descriptions to gather delays, transparency and looping; composing yields one
 * picture per call. The loops here look for a stop request between frames, so a frame under way is
 * completed first. Failures and stops both come back as error results.
 */
#include "core/objects/animation_jobs.h"

#include "core/common/messages.h"
#include "core/codec/gif_reader.h"
#include "core/objects/animation_encoder_object.h"
#include "core/objects/optimization.h"
#include "core/animation/animation_encoder.h"

namespace gifsmith {

// Copies the pixels, since the view is valid only during the call. frames[i] and delays[i]
// describe the same frame, so both lists must grow together; bytes keeps the running sum of the
// sizes pushed.
void FrameListObject::push(ByteView rgba, uint16_t delay) {
  frames.push_back(rgba.copy());
  delays.push_back(delay);
  bytes += rgba.size;
}

Result<std::unique_ptr<GifProbe>> GifProbe::read(ByteView gif, int64_t memoryLimit, JobControl* control) {
  codec::DecodeSettings settings;
  // Zero and negative limits both become 0, so a negative number never wraps into a huge unsigned
  // limit.
  settings.memoryLimit = memoryLimit > 0 ? uint64_t(memoryLimit) : 0;
  settings.allowNoColorTable = true;
  // nextFrameInfo reads descriptors and extensions only; no colours or pixels are needed, so a
  // frame without any colour table is no fault here.
  Result<std::unique_ptr<codec::GifReader>> opened = codec::GifReader::open(gif.copy(), settings);
  if (!opened.ok()) return prefixed(messages::kCreateDecoder, std::move(opened.error()));
  codec::GifReader& reader = *opened.value();
  auto probe = std::make_unique<GifProbe>();
  probe->width = reader.width();
  probe->height = reader.height();
  for (;;) {
    // control may be null, in which case the probe runs to the end without progress or stops.
    if (control && control->stopRequested()) return JobControl::stopped();
    codec::FrameRead read = reader.nextFrameInfo();
    if (!read.ok()) return prefixed(messages::kNextFrame, std::move(read.error()));
    // A successful read that holds no frame marks the end of the GIF.
    if (!read.value()) break;
    const codec::DecodedFrame& frame = *read.value();
    probe->delays.push_back(frame.delay);
    // Once set, this stays set: a single frame with a transparent index is enough.
    probe->transparency = probe->transparency || frame.transparent.has_value();
    if (control) control->setDone(static_cast<int64_t>(probe->delays.size()));
  }
  // The looping extension may come after the first image; read at the end, it is seen wherever it is.
  const codec::Repeat repeat = reader.repeat();
  // Endless looping is stored as -1, while a finite count is kept as it is, so 3 stays 3.
  probe->loops = repeat.infinite ? -1 : repeat.count;
  return probe;
}

namespace jobs {

Result<Bytes> encodeAnimation(JobControl& control, Ref<FrameListObject> list, uint16_t width, uint16_t height,
                              int16_t repeat, int32_t speed, int32_t threads, uint32_t colours, uint32_t dither,
                              uint32_t alphaThreshold, uint32_t palette, uint32_t tolerance, uint32_t lossy,
                              bool exactOnly) {
  // The list belongs to this call alone (the JavaScript side made it for it), so its copies
  // are given up as the engine takes its own.
  auto& frames = const_cast<FrameListObject&>(*list);
  auto made = makeAnimationEngine(
      width, height, repeat, speed, threads, colours, dither, alphaThreshold, palette, tolerance, lossy, exactOnly);
  if (!made.ok()) return made.error();
  animation::AnimationEncoder& engine = *made.value();
  const size_t count = frames.frames.size();
  control.setTotal(static_cast<int64_t>(count));
  // Every frame is scanned before the first is added, so the pixels must all stay in the list
  // until this pass is over.
  for (const std::vector<uint8_t>& rgba : frames.frames) {
    if (control.stopRequested()) return JobControl::stopped();
    if (Outcome scanned = engine.scan(rgba); !scanned.ok()) return scanned.error();
  }
  for (size_t i = 0; i < count; ++i) {
    if (control.stopRequested()) return JobControl::stopped();
    if (Outcome added = engine.addFrame(frames.frames[i], frames.delays[i]); !added.ok()) return added.error();
    // Swapping with an empty vector frees the memory at once, where clear() would keep the
    // capacity. A stop or failure at i = 3 therefore leaves frames 0 to 2 empty, and the list
    // cannot be encoded again.
    std::vector<uint8_t>().swap(frames.frames[i]);
    // Progress follows what the engine has written, not how many frames it was given; the full
    // count is set only once finish succeeds.
    control.setDone(static_cast<int64_t>(engine.framesWritten()));
  }
  Result<std::vector<uint8_t>> gif = engine.finish();
  if (gif.ok()) control.setDone(static_cast<int64_t>(count));
  return gif;
}

Result<std::unique_ptr<QuantizationObject>> quantize(JobControl& control, ByteView rgba, uint32_t width,
                                                     uint32_t height, uint32_t colours, uint32_t dither,
                                                     uint32_t alphaThreshold, int32_t speed, int32_t threads) {
  // One picture, no frames to stop between: a stop asked for before the start is honoured.
  if (control.stopRequested()) return JobControl::stopped();
  control.setTotal(1);
  Result<std::unique_ptr<QuantizationObject>> made =
      QuantizationObject::construct(rgba, width, height, colours, dither, alphaThreshold, speed, threads);
  // The total is a single step, so progress goes from 0 to 1, and only on success.
  if (made.ok()) control.setDone(1);
  return made;
}

Result<Bytes> optimize(JobControl& control, ByteView gif, int64_t memoryLimit, int32_t speed, int32_t threads,
                       uint32_t colours, uint32_t dither, uint32_t tolerance, uint32_t lossy, bool lossless) {
  return optimizeGif(
      gif, OptimizeSettings{memoryLimit, speed, threads, colours, dither, tolerance, lossy, lossless}, &control);
}

Result<std::unique_ptr<GifProbe>> probe(JobControl& control, ByteView gif, int64_t memoryLimit) {
  return GifProbe::read(gif, memoryLimit, &control);
}

// Has three outcomes: an error, an empty optional when the composer has no further frame, or the
// next picture's bytes.
Result<std::optional<Bytes>> composeNext(JobControl& control, MutRef<FrameComposer> composer) {
  if (control.stopRequested()) return JobControl::stopped();
  Result<bool> advanced = composer->advance();
  if (!advanced.ok()) return advanced.error();
  if (!advanced.value()) return std::optional<Bytes>();
  // The index is read after advance() and kept, so that picture and release refer to the same
  // frame.
  const uint32_t index = static_cast<uint32_t>(composer->getIndex());
  Result<Bytes> picture = composer->picture(index);
  // Released before the result is checked, so a failed picture is let go as well.
  composer->release(index);
  if (!picture.ok()) return picture.error();
  return std::optional<Bytes>(std::move(picture.value()));
}

}  // namespace jobs
}  // namespace gifsmith
