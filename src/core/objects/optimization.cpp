#include "core/objects/optimization.h"

#include <string>
#include <string_view>

#include "core/objects/animation_encoder_object.h"
#include "core/animation/animation_encoder.h"
#include "core/animation/frame_composer.h"
#include "core/animation/frame_palette.h"

namespace gifsmith {

namespace {

// Per pixel of the screen, what the engine keeps: three screens of values, the region's values,
// its free flags, two ways and the LZW steps, the indices and the colour mapping's scratch, the
// colour scan's last frame; and the composer's canvas the frames are taken from.
constexpr uint64_t kEngineBytesPerPixel = 3 * 4 + 4 + 1 + 2 * 4 + 1 + 1 + 2 * 4 + 4 + 4;
constexpr uint64_t kPictureBytesPerPixel = 4;

bool needsReduction(const Error& error) {
  return error.status == Status::GenericFailure &&
         std::string_view(error.reason).find(animation::kNeedsReduction) != std::string_view::npos;
}

}  // namespace

Result<Bytes> optimizeGif(ByteView gif, const OptimizeSettings& s, JobControl* control) {
  const auto stopped = [control] { return control && control->stopRequested(); };
  Result<std::unique_ptr<FrameComposer>> opened = FrameComposer::open(gif, s.memoryLimit);
  if (!opened.ok()) return opened.error();
  FrameComposer& composer = *opened.value();
  const uint16_t width = composer.getWidth();
  const uint16_t height = composer.getHeight();
  const uint64_t pixels = uint64_t{width} * height;
  if (s.memoryLimit > 0 && pixels * (kEngineBytesPerPixel + kPictureBytesPerPixel) > uint64_t(s.memoryLimit)) {
    return Error::generic("optimize: re-encoding a " + std::to_string(width) + "x" + std::to_string(height) +
                          " animation needs more than the memory limit of " + std::to_string(s.memoryLimit) + " bytes");
  }
  const Bytes input = gif.copy();
  // The engine writes loop counts up to 32767; a larger stored count is kept by keeping the input.
  const int32_t repeat = composer.getRepeat();
  if (repeat > INT16_MAX) return input;

  // Composed frames keep alpha 0 or 255, so any threshold reads them alike.
  AnimationQuality quality;
  quality.colours = s.colours;
  quality.dither = s.dither;
  quality.alphaThreshold = 128;
  quality.palette = 0;
  quality.tolerance = s.tolerance;
  quality.lossy = s.lossy;
  quality.exactOnly = s.lossless;
  Result<std::unique_ptr<animation::AnimationEncoder>> made =
      makeAnimationEngine(width, height, static_cast<int16_t>(repeat), s.speed, s.threads, quality);
  if (!made.ok()) return made.error();
  animation::AnimationEncoder& encoder = *made.value();

  // Frames are read twice, to scan the colours first (for a global palette) and then to encode:
  // composing again costs less than keeping every picture. Each frame is taken from the
  // composer's canvas with the area it changed, so a frame costs what it changes, not the
  // screen: a hostile stream of many tiny frames on a large screen stays cheap.
  int64_t count = 0;
  for (;;) {
    if (stopped()) return JobControl::stopped();
    Result<bool> advanced = composer.advance();
    if (!advanced.ok()) return advanced.error();
    if (!advanced.value()) break;
    composer.release(static_cast<uint32_t>(composer.getIndex()));
    const ScreenRect changed = composer.lastChange();
    if (Outcome scanned = encoder.scan(composer.canvas(), &changed); !scanned.ok()) return scanned.error();
    ++count;
  }
  if (count == 0) return input;
  if (control) control->setTotal(count);

  Result<std::unique_ptr<FrameComposer>> reopened = FrameComposer::open(gif, s.memoryLimit);
  if (!reopened.ok()) return reopened.error();
  FrameComposer& again = *reopened.value();
  Outcome outcome;
  for (;;) {
    if (stopped()) return JobControl::stopped();
    Result<bool> advanced = again.advance();
    if (!advanced.ok()) {
      outcome = advanced.error();
      break;
    }
    if (!advanced.value()) break;
    again.release(static_cast<uint32_t>(again.getIndex()));
    const ScreenRect changed = again.lastChange();
    outcome = encoder.addFrame(again.canvas(), again.getDelay(), &changed);
    if (!outcome.ok()) break;
    if (control) control->setDone(static_cast<int64_t>(encoder.framesWritten()));
  }
  Result<std::vector<uint8_t>> out = outcome.ok() ? encoder.finish() : Result<std::vector<uint8_t>>(outcome.error());
  if (!out.ok()) {
    // Lossless and some frame's colours do not fit a palette as composed: the input stays.
    if (s.lossless && needsReduction(out.error())) return input;
    return out.error();
  }
  if (control) control->setDone(count);
  return out.value().size() < input.size() ? std::move(out.value()) : input;
}

Result<Bytes> Optimization::run(ByteView gif, int64_t memoryLimit, int32_t speed, int32_t threads, uint32_t colours,
                                uint32_t dither, uint32_t tolerance, uint32_t lossy, bool lossless) {
  return optimizeGif(
      gif, OptimizeSettings{memoryLimit, speed, threads, colours, dither, tolerance, lossy, lossless}, nullptr);
}

}  // namespace gifsmith
