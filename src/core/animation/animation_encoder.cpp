#include "core/animation/animation_encoder.h"

#include <algorithm>
#include <string>

#include "core/common/messages.h"
#include "core/codec/rgba_to_indexed.h"
#include "core/quantiser/palette_refinement.h"
#include "core/animation/changed_region.h"
#include "core/animation/pixel_values.h"

namespace gifsmith::animation {

Result<std::unique_ptr<AnimationEncoder>> AnimationEncoder::create(const AnimationOptions& options) {
  if (options.width == 0 || options.height == 0) {
    return Error::invalidArg("the animation's width and height must be at least 1, got " +
                             std::to_string(options.width) + "x" + std::to_string(options.height));
  }
  if (options.speed < codec::kMinSpeed || options.speed > codec::kMaxSpeed) {
    return Error::invalidArg("Speed needs to be in the range 1-30");
  }
  if (options.threads < 1 || options.threads > static_cast<int>(kMaxPoolThreads)) {
    return Error::invalidArg("the thread count must be from 1 to " + std::to_string(kMaxPoolThreads) + ", got " +
                             std::to_string(options.threads));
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
  settings_.palette =
      PaletteSettings{options.speed, options.colours, options.dither, options.refine, options.exactOnly};
  settings_.lossy = options.lossy;
  scan_.setWidth(options.width);
  // The calling thread encodes frames too while it waits for the oldest one.
  if (options.threads > 1) WorkerPool::shared().reserve(static_cast<size_t>(options.threads) - 1);
}

AnimationEncoder::~AnimationEncoder() {
  // A job the pool has not started is taken back; one it is running still reads this engine's
  // settings and its own job, so it is waited for.
  for (InFlight& f : inFlight_) {
    if (f.slot && !f.slot->cancel()) f.slot->wait();
  }
}

Outcome AnimationEncoder::scan(std::span<const uint8_t> rgba, const ScreenRect* changed) {
  if (started_ || finished_) return Error::generic("the colour scan must come before the first frame");
  if (rgba.size() != pixels_ * 4) {
    return Error::invalidArg("a frame holds " + std::to_string(rgba.size()) + " bytes, but a " +
                             std::to_string(options_.width) + "x" + std::to_string(options_.height) +
                             " RGBA frame needs " + std::to_string(pixels_ * 4));
  }
  scan_.feed(rgba, changed);
  return {};
}

Outcome AnimationEncoder::writeHeader() {
  // One global palette when the scan saw fewer colours than a palette may hold; with the global
  // mode and more colours, one reduced from the scan's sample, with an entry for transparency;
  // else, in the auto mode, the colours several frames share, if any; else none (the writer
  // puts two black entries), and a palette per frame.
  const bool scanned = scan_.framesSeen() > 0;
  bool useGlobal = scanned && !scan_.overflowed() && options_.palette != PaletteMode::Local;
  if (useGlobal) {
    globalColours_ = scan_.byUse();
  } else if (scanned && options_.palette == PaletteMode::Auto) {
    // Too many colours for one palette: the colour set that several frames change pixels to
    // becomes the global one, which those frames use instead of writing it each time.
    globalColours_ = scan_.sharedPalette();
    useGlobal = settings_.partialGlobal = globalColours_.count() > 0;
  }
  std::vector<uint8_t> global;
  settings_.global = nullptr;
  if (useGlobal) {
    settings_.global = &globalColours_;
    // No entry is kept for transparency: the table is padded to a power of two, and a frame
    // that needs an index the colours leave none of gets a local palette. An animation of no
    // colours still has one entry, so that its frames may use the global table.
    globalColours_.appendPalette(global, globalColours_.count() == 0 ? 1 : 0);
    settings_.globalEntries = 2u << codec::colorTableSizeCode(global.size() / 3);
  } else if (scanned && options_.palette == PaletteMode::Global && !options_.exactOnly) {
    const std::vector<uint8_t>& sample = scan_.sample();
    reducedGlobal_.emplace(quantiser::buildPalette(
        sample.data(), sample.size() / 4, options_.colours - 1, options_.speed, options_.refine));
    global = reducedGlobal_->rgb;
    global.insert(global.end(), 3, uint8_t{0});
    settings_.reducedGlobal = &*reducedGlobal_;
  }
  globalPalette_ = global;
  settings_.globalPalette = globalPalette_;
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

namespace {

// `area`'s pixels of an RGBA screen into values.
void areaToPixelValues(const uint8_t* rgba, uint16_t width, const ScreenRect& area, uint32_t* out, uint8_t threshold) {
  for (uint32_t y = area.y0; y < area.y1; ++y) {
    const size_t start = size_t(y) * width + area.x0;
    toPixelValues(rgba + 4 * start, area.x1 - area.x0, out + start, threshold);
  }
}

}  // namespace

Outcome AnimationEncoder::addFrame(std::span<const uint8_t> rgba, uint16_t delay, const ScreenRect* changed) {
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
  const ScreenRect whole = ScreenRect::whole(options_.width, options_.height);
  const ScreenRect change = changed ? changed->clip(options_.width, options_.height) : whole;
  // The one copy of the caller's bytes: from here on, a change to them reaches nothing.
  if (!pending_) {
    toPixelValues(rgba.data(), pixels_, target_.data(), options_.alphaThreshold);
    pending_ = true;
    pendingDelay_ = delay;
    pendingChange_ = whole;
    return {};
  }
  // next_ holds the frame before the pending one, which this frame differs from only where the
  // pending one changed and where this one does.
  const ScreenRect into = nextStale_ ? whole : pendingChange_.unite(change);
  areaToPixelValues(rgba.data(), options_.width, into, next_.data(), options_.alphaThreshold);
  Outcome written = writePending(true, change);
  if (!written.ok()) return written;
  // target_ now holds the frame just handed out (or, after a whole-screen frame, the old
  // screen); the frame that came in becomes the pending one.
  std::swap(target_, next_);
  pendingDelay_ = delay;
  pendingChange_ = change;
  return {};
}

Result<std::vector<uint8_t>> AnimationEncoder::finish() {
  if (finished_) return Error::generic("the animation is finished already");
  if (!pending_) return Error::invalidArg("an animation needs at least one frame");
  Outcome written = writePending(false, ScreenRect{});
  if (written.ok()) written = joinAll();
  if (!written.ok()) return written.error();
  finished_ = true;
  pending_ = false;
  output_.push_back(0x3B);
  std::vector<uint8_t> out = std::move(output_);
  output_ = {};
  return out;
}

std::unique_ptr<FrameJob> AnimationEncoder::spareJob() {
  if (spare_.empty()) return std::make_unique<FrameJob>();
  std::unique_ptr<FrameJob> job = std::move(spare_.back());
  spare_.pop_back();
  return job;
}

Outcome AnimationEncoder::writePending(bool hasNext, const ScreenRect& nextChange) {
  // What is shown equals the pending frame except where that frame changed, where the last
  // disposal cleared, and (for pixels that turn transparent next) where the next frame changes:
  // all the work below keeps to that scope.
  ScreenRect scope = pendingChange_.unite(cleared_);
  if (hasNext) scope = scope.unite(nextChange);
  const bool whole = scope.covers(options_.width, options_.height);
  if (whole) scope = ScreenRect::whole(options_.width, options_.height);

  // Pixels within the tolerance of what is shown count as unchanged from here on: the region,
  // the free pixels and what is shown afterwards all see them so.
  snapUnchanged(target_.data(), shown_.data(), options_.width, scope, options_.tolerance);
  std::unique_ptr<FrameJob> job = spareJob();
  job->region = changedRegion(target_.data(), shown_.data(), hasNext ? next_.data() : nullptr, options_.width, scope);
  job->delay = pendingDelay_;
  const Region& region = job->region;
  Outcome gathered = gatherRegion(target_.data(), shown_.data(), options_.width, region, job->pixels);
  if (!gathered.ok()) return gathered;

  // Now the target is what the picture stands for, whichever way the job writes the frame
  // (they all compose to the same picture); a Background disposal clears the region. For a
  // whole-screen scope the buffers trade places and the old screen is of no further use;
  // else the scope is copied, and target_ keeps the frame for the next conversion.
  if (whole) {
    std::swap(shown_, target_);
  } else {
    for (uint32_t y = scope.y0; y < scope.y1; ++y) {
      const size_t start = size_t(y) * options_.width + scope.x0;
      std::copy_n(target_.data() + start, scope.x1 - scope.x0, shown_.data() + start);
    }
  }
  nextStale_ = whole;
  cleared_ = region.clear ? ScreenRect{region.left,
                                       region.top,
                                       uint32_t{region.left} + region.width,
                                       uint32_t{region.top} + region.height}
                          : ScreenRect{};
  if (region.clear) {
    for (size_t y = region.top; y < size_t{region.top} + region.height; ++y) {
      uint32_t* row = shown_.data() + y * options_.width + region.left;
      std::fill(row, row + region.width, kTransparentValue);
    }
  }
  return submit(std::move(job));
}

Outcome AnimationEncoder::submit(std::unique_ptr<FrameJob> job) {
  // Without pool threads (the WebAssembly build) every thread count encodes as one: inline,
  // one frame in flight, the same bytes.
  if (options_.threads == 1 || !kPoolHasThreads) {
    encodeFrameJob(*job, settings_);
    inFlight_.push_back({std::move(job), nullptr});
    return joinOldest();
  }
  FrameJob* raw = job.get();
  const FrameJobSettings* settings = &settings_;
  auto slot = std::make_shared<TaskSlot>([raw, settings] { encodeFrameJob(*raw, *settings); });
  inFlight_.push_back({std::move(job), slot});
  WorkerPool::shared().post(std::move(slot));
  // Two jobs a thread in flight keep every thread busy while frames of different cost come in.
  while (inFlight_.size() >= 2 * static_cast<size_t>(options_.threads)) {
    Outcome joined = joinOldest();
    if (!joined.ok()) return joined;
  }
  return {};
}

Outcome AnimationEncoder::joinOldest() {
  InFlight f = std::move(inFlight_.front());
  inFlight_.pop_front();
  if (f.slot && !f.slot->runIfUnclaimed()) f.slot->wait();
  Outcome outcome = std::move(f.job->outcome);
  f.job->outcome = {};
  if (outcome.ok()) {
    output_.insert(output_.end(), f.job->bytes.begin(), f.job->bytes.end());
    ++written_;
  }
  spare_.push_back(std::move(f.job));
  return outcome;
}

Outcome AnimationEncoder::joinAll() {
  while (!inFlight_.empty()) {
    Outcome joined = joinOldest();
    if (!joined.ok()) return joined;
  }
  return {};
}

size_t AnimationEncoder::workingBytes() const {
  size_t jobs = 0;
  for (const InFlight& f : inFlight_) jobs += f.job->heldBytes();
  for (const std::unique_ptr<FrameJob>& job : spare_) jobs += job->heldBytes();
  const size_t screens = (shown_.capacity() + target_.capacity() + next_.capacity()) * sizeof(uint32_t);
  return screens + jobs + frameWorkspaceBytes() + writer_.workingBytes() + scan_.sampleBytes();
}

}  // namespace gifsmith::animation
