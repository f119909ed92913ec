#include "core/animation/animation_encoder.h"

#include <algorithm>
#include <string>

#include "core/animation/changed_region.h"
#include "core/animation/pixel_values.h"
#include "core/codec/rgba_to_indexed.h"
#include "core/common/messages.h"
#include "core/quantiser/palette_refinement.h"

namespace gifsmith::animation {

Result<std::unique_ptr<AnimationEncoder>> AnimationEncoder::create(const AnimationOptions& options) {
  if (options.width == 0 || options.height == 0) {
    return Error::invalidArg("the animation's width and height must be at least 1, got " +
                             std::to_string(options.width) + "x" + std::to_string(options.height));
  }
  if (options.speed < codec::kMinSpeed || options.speed > codec::kMaxSpeed) {
    return Error::invalidArg("Speed needs to be in the range 1-30");
  }
  if (options.colours < 2 || options.colours > 256 || options.alphaThreshold < 1 || options.lossy < 0 ||
      options.lossy > codec::kMaxLossy || options.dither > quantiser::Dither::Ordered ||
      options.palette > PaletteMode::Local) {
    return Error::invalidArg("an animation option is out of range");
  }
  return std::unique_ptr<AnimationEncoder>(new AnimationEncoder(options));
}

AnimationEncoder::AnimationEncoder(const AnimationOptions& options)
    : options_(options),
      pixels_(size_t{options.width} * options.height),
      scan_(std::min<uint32_t>(options.colours - 1, ColourScan::kMaxGlobalColours), options.alphaThreshold,
            options.palette == PaletteMode::Global) {
  palette_.configure(PaletteSettings{options.speed, options.colours, options.dither, options.refine, options.exactOnly});
}

Outcome AnimationEncoder::scan(std::span<const uint8_t> rgba) {
  if (started_ || finished_) return Error::generic("the colour scan must come before the first frame");
  if (rgba.size() != pixels_ * 4) {
    return Error::invalidArg("a frame holds " + std::to_string(rgba.size()) + " bytes, but a " +
                             std::to_string(options_.width) + "x" + std::to_string(options_.height) +
                             " RGBA frame needs " + std::to_string(pixels_ * 4));
  }
  scan_.feed(rgba);
  return {};
}

Outcome AnimationEncoder::writeHeader() {
  // One global palette when the scan saw fewer colours than a palette may hold, its last entry
  // left for transparency; with the global mode and more colours, one reduced from the scan's
  // sample, again with an entry for transparency; else none (the writer puts two black
  // entries), and a palette per frame.
  const bool scanned = scan_.framesSeen() > 0;
  useGlobal_ = scanned && !scan_.overflowed() && options_.palette != PaletteMode::Local;
  std::vector<uint8_t> global;
  if (useGlobal_) {
    scan_.colours().appendPalette(global, 1);
  } else if (scanned && options_.palette == PaletteMode::Global && !options_.exactOnly) {
    const std::vector<uint8_t>& sample = scan_.sample();
    reducedGlobal_.emplace(quantiser::buildPalette(sample.data(), sample.size() / 4, options_.colours - 1,
                                                   options_.speed, options_.refine));
    global = reducedGlobal_->rgb;
    global.insert(global.end(), 3, uint8_t{0});
    palette_.useReducedGlobal(&*reducedGlobal_);
  }
  globalPalette_ = global;
  if (Outcome started = writer_.start(output_, options_.width, options_.height, global); !started.ok()) {
    return prefixed(messages::kCreateEncoder, std::move(started.error()));
  }
  codec::GifWriter::writeLooping(output_, options_.repeat);
  shown_.assign(pixels_, kTransparentValue);
  target_.resize(pixels_);
  next_.resize(pixels_);
  started_ = true;
  return {};
}

Outcome AnimationEncoder::addFrame(std::span<const uint8_t> rgba, uint16_t delay) {
  if (finished_) return Error::generic("the animation is finished already");
  if (rgba.size() != pixels_ * 4) {
    return Error::invalidArg("a frame holds " + std::to_string(rgba.size()) + " bytes, but a " +
                             std::to_string(options_.width) + "x" + std::to_string(options_.height) +
                             " RGBA frame needs " + std::to_string(pixels_ * 4));
  }
  if (!started_) {
    Outcome header = writeHeader();
    if (!header.ok()) return header;
  }
  // The one copy of the caller's bytes: from here on, a change to them reaches nothing.
  if (!pending_) {
    toPixelValues(rgba.data(), pixels_, target_.data(), options_.alphaThreshold);
    pending_ = true;
    pendingDelay_ = delay;
    return {};
  }
  toPixelValues(rgba.data(), pixels_, next_.data(), options_.alphaThreshold);
  Outcome written = writePending(true);
  if (!written.ok()) return written;
  std::swap(target_, next_);
  pendingDelay_ = delay;
  return {};
}

Result<std::vector<uint8_t>> AnimationEncoder::finish() {
  if (finished_) return Error::generic("the animation is finished already");
  if (!pending_) return Error::invalidArg("an animation needs at least one frame");
  Outcome written = writePending(false);
  if (!written.ok()) return written.error();
  finished_ = true;
  pending_ = false;
  output_.push_back(0x3B);
  std::vector<uint8_t> out = std::move(output_);
  output_ = {};
  return out;
}

Outcome AnimationEncoder::writeWay(const std::vector<uint32_t>& values, const Region& region,
                                   std::vector<uint8_t>& out) {
  Outcome indexed = palette_.index(values, frame_);
  if (!indexed.ok()) return indexed;
  out.clear();
  const codec::LossyCoding lossy{options_.lossy, globalPalette_};
  if (Outcome written = writer_.writeFrame(out, frame_, &lossy); !written.ok()) {
    return prefixed(messages::kWriteFrame, std::move(written.error()));
  }
  // A frame of few colours may be smaller with a local table of its own than with global
  // indices that need wider codes.
  if (palette_.indexLocally(values, frame_)) {
    if (Outcome written = writer_.writeFrame(localTrial_, frame_, &lossy); !written.ok()) {
      return prefixed(messages::kWriteFrame, std::move(written.error()));
    }
    if (localTrial_.size() < out.size()) std::swap(out, localTrial_);
    localTrial_.clear();
  }
  return {};
}

Outcome AnimationEncoder::writePending(bool hasNext) {
  snapUnchanged(target_.data(), shown_.data(), pixels_, options_.tolerance);
  const Region region =
      changedRegion(target_.data(), shown_.data(), hasNext ? next_.data() : nullptr, options_.width, options_.height);
  frame_.left = region.left;
  frame_.top = region.top;
  frame_.delay = pendingDelay_;
  frame_.dispose = region.clear ? codec::Disposal::Background : codec::Disposal::Keep;
  frame_.needsUserInput = false;

  Outcome gathered = gatherRegion(target_.data(), shown_.data(), options_.width, region, region_);
  if (!gathered.ok()) return gathered;
  palette_.useGlobal(useGlobal_ ? &scan_.colours() : nullptr);
  palette_.beginFrame(region_, region);

  // The ways of writing the free pixels: all opaque, all transparent, and run by run; the
  // smallest frame is kept. A way equal to one already written is not written again.
  Outcome w = writeWay(region_.values, region, best_);
  if (!w.ok()) return w;
  if (region_.freeCount > 0) {
    allFreeTransparent(region_, transparentWay_);
    w = writeWay(transparentWay_, region, trial_);
    if (!w.ok()) return w;
    // On a tie the transparent way wins: it leaves what is shown, where an opaque free pixel of
    // a reduced frame would show its own colour mapped anew.
    if (trial_.size() <= best_.size()) std::swap(best_, trial_);
    fewestChanges(region_, way_, steps_);
    if (way_ != region_.values && way_ != transparentWay_) {
      w = writeWay(way_, region, trial_);
      if (!w.ok()) return w;
      if (trial_.size() < best_.size()) std::swap(best_, trial_);
    }
  }
  output_.insert(output_.end(), best_.begin(), best_.end());
  ++written_;

  // Now the target is what the picture stands for; a Background disposal clears the region.
  std::swap(shown_, target_);
  if (region.clear) {
    for (size_t y = region.top; y < size_t{region.top} + region.height; ++y) {
      uint32_t* row = shown_.data() + y * options_.width + region.left;
      std::fill(row, row + region.width, kTransparentValue);
    }
  }
  return {};
}

size_t AnimationEncoder::workingBytes() const {
  const size_t screens = (shown_.capacity() + target_.capacity() + next_.capacity()) * sizeof(uint32_t);
  const size_t region = region_.values.capacity() * sizeof(uint32_t) + region_.free.capacity() +
                        (way_.capacity() + transparentWay_.capacity()) * sizeof(uint32_t) + steps_.capacity() + frame_.indices.capacity() +
                        (frame_.palette ? frame_.palette->capacity() : 0) + best_.capacity() + trial_.capacity();
  return screens + region + palette_.workingBytes() + writer_.workingBytes() + scan_.sampleBytes();
}

}  // namespace gifsmith::animation
