#include "core/animation/frame_job.h"

#include <new>
#include <utility>

#include "core/common/catch_bad_alloc.h"
#include "core/common/messages.h"
#include "core/codec/gif_writer.h"
#include "core/codec/types.h"
#include "core/animation/frame_palette.h"

namespace gifsmith::animation {

namespace {

// Frames of fewer bytes than this have fewer codes than one code table holds, so never fill it.
constexpr size_t kDeferFromBytes = 4096;
// The windows, in codes, over which a kept full table is judged: each is tried, the smallest kept.
constexpr uint32_t kDeferWindows[] = {1024, 2048};

// A thread's working memory for frames: kept for the thread's life so that its buffers and
// the 2 MiB LZW code table are allocated and faulted in once, not once per frame.
struct FrameWorkspace {
  codec::GifWriter writer;
  FramePalette palette;
  std::vector<uint32_t> transparentWay;
  std::vector<uint32_t> way;
  std::vector<uint32_t> opaqueTieWay;
  std::vector<uint8_t> steps;
  codec::IndexedFrame frame;
  std::vector<uint8_t> trial;
  std::vector<uint8_t> localTrial;
  // Whether the last writeWay kept the way's local palette rather than global indices.
  bool wroteLocal = false;

  size_t bytes() const {
    return (transparentWay.capacity() + way.capacity() + opaqueTieWay.capacity()) * sizeof(uint32_t) +
           steps.capacity() + frame.indices.capacity() + (frame.palette ? frame.palette->capacity() : 0) +
           trial.capacity() + localTrial.capacity() + palette.workingBytes() + writer.workingBytes();
  }
};

FrameWorkspace& workspace() {
#if defined(__wasm__)
  // One thread, and clang's wasm32-wasi target has no thread_local for objects that need
  // constructing: a plain static is that thread's workspace.
  static FrameWorkspace space;
#else
  thread_local FrameWorkspace space;
#endif
  return space;
}

// With `freeEitherWay` the lossy coder may write the free pixels either way: a free pixel shows
// its own value already, so transparent and opaque compose the same.
Outcome writeWay(FrameWorkspace& space, const std::vector<uint32_t>& values, const RegionPixels& pixels,
                 const FrameJobSettings& settings, std::vector<uint8_t>& out, bool freeEitherWay = true) {
  Outcome indexed = space.palette.index(values, space.frame);
  if (!indexed.ok()) return indexed;
  out.clear();
  space.wroteLocal = false;
  codec::LossyCoding lossy{settings.lossy, settings.globalPalette, {}};
  if (freeEitherWay && pixels.freeCount > 0) lossy.freePixels = {pixels.free, pixels.values};
  if (Outcome written = space.writer.writeFrame(out, space.frame, &lossy); !written.ok()) {
    return prefixed(messages::kWriteFrame, std::move(written.error()));
  }
  // A frame of few colours may be smaller with a local table of its own than with global
  // indices that need wider codes.
  if (space.palette.indexLocally(values, space.frame)) {
    space.localTrial.clear();
    if (Outcome written = space.writer.writeFrame(space.localTrial, space.frame, &lossy); !written.ok()) {
      return prefixed(messages::kWriteFrame, std::move(written.error()));
    }
    if (space.localTrial.size() < out.size()) {
      std::swap(out, space.localTrial);
      space.wroteLocal = true;
    }
    space.localTrial.clear();
  }
  return {};
}

// Writes a way once more, exact codes only, with the palette kind (local or global indices)
// that an earlier writeWay of it kept; `out` stays empty if that kind is not to be had.
Outcome rewriteWay(FrameWorkspace& space, const std::vector<uint32_t>& values, bool local, std::vector<uint8_t>& out) {
  out.clear();
  Outcome indexed = space.palette.index(values, space.frame);
  if (!indexed.ok()) return indexed;
  if (local && !space.palette.indexLocally(values, space.frame)) return {};
  if (Outcome written = space.writer.writeFrame(out, space.frame); !written.ok()) {
    return prefixed(messages::kWriteFrame, std::move(written.error()));
  }
  return {};
}

Outcome encodeWays(FrameJob& job, const FrameJobSettings& settings, FrameWorkspace& space) {
  const Region& region = job.region;
  const RegionPixels& pixels = job.pixels;
  codec::IndexedFrame& frame = space.frame;
  frame.left = region.left;
  frame.top = region.top;
  frame.delay = job.delay;
  frame.dispose = region.clear ? codec::Disposal::Background : codec::Disposal::Keep;
  frame.needsUserInput = false;
  // The workspace's palette serves frames of any animation on this thread: it takes this
  // animation's settings and global palettes each frame, and beginFrame forgets the last
  // frame's mapping, so nothing of one frame reaches the next.
  space.writer.continueStream(settings.globalPalette.size() >= 3);
  // A frame shown for no time that leaves what it drew needs no control extension.
  space.writer.omitPlainControl(true);
  space.writer.deferClear(0);
  space.writer.lookaheadParsing(false);
  space.palette.configure(settings.palette);
  space.palette.useGlobal(settings.global, settings.globalEntries, settings.partialGlobal);
  space.palette.useReducedGlobal(settings.reducedGlobal);
  space.palette.beginFrame(pixels, region);

  // The ways of writing the free pixels: all opaque, all transparent, and run by run; the
  // smallest frame is kept. A way equal to one already written is not written again.
  Outcome w = writeWay(space, pixels.values, pixels, settings, job.bytes);
  if (!w.ok()) return w;
  const std::vector<uint32_t>* best = &pixels.values;
  bool bestLocal = space.wroteLocal;
  const auto keepSmaller = [&](const std::vector<uint32_t>& way, bool onTie) {
    const bool smaller = onTie ? space.trial.size() <= job.bytes.size() : space.trial.size() < job.bytes.size();
    if (smaller) {
      std::swap(job.bytes, space.trial);
      best = &way;
      bestLocal = space.wroteLocal;
    }
  };
  if (pixels.freeCount > 0) {
    allFreeTransparent(pixels, space.transparentWay);
    w = writeWay(space, space.transparentWay, pixels, settings, space.trial);
    if (!w.ok()) return w;
    // On a tie the transparent way wins: it leaves what is shown, where an opaque free pixel of
    // a reduced frame would show its own colour mapped anew.
    keepSmaller(space.transparentWay, true);
    fewestChanges(pixels, space.way, space.steps);
    if (space.way != pixels.values && space.way != space.transparentWay) {
      w = writeWay(space, space.way, pixels, settings, space.trial);
      if (!w.ok()) return w;
      keepSmaller(space.way, false);
    }
    // The fewest changes again with ties going to opaque: a free pixel stays opaque wherever
    // that costs no more changes, which keeps more of the strings the frame before wrote.
    fewestChanges(pixels, space.opaqueTieWay, space.steps, -1);
    keepOutsideChanges(pixels, region.width, space.way, space.opaqueTieWay);
    if (space.opaqueTieWay != space.way && space.opaqueTieWay != pixels.values &&
        space.opaqueTieWay != space.transparentWay) {
      w = writeWay(space, space.opaqueTieWay, pixels, settings, space.trial);
      if (!w.ok()) return w;
      keepSmaller(space.opaqueTieWay, false);
    }
  }
  // The lossy coder picks its strings greedily, and more ways of matching a string sometimes
  // fill its table with worse ones: the smallest way once more with every free pixel written as
  // the way has it.
  if (settings.lossy > 0 && pixels.freeCount > 0) {
    w = writeWay(space, *best, pixels, settings, space.trial, false);
    if (!w.ok()) return w;
    if (space.trial.size() < job.bytes.size()) std::swap(job.bytes, space.trial);
  }
  // A frame of more codes than one table holds: the smallest way once more for each window, its
  // full code tables kept while they pay, which suits frames that repeat what they showed earlier.
  uint32_t bestWindow = 0;
  if (settings.lossy == 0 && job.bytes.size() > kDeferFromBytes) {
    for (uint32_t window : kDeferWindows) {
      space.writer.deferClear(window);
      w = writeWay(space, *best, pixels, settings, space.trial);
      space.writer.deferClear(0);
      if (!w.ok()) return w;
      if (space.trial.size() < job.bytes.size()) {
        std::swap(job.bytes, space.trial);
        bestWindow = window;
        bestLocal = space.wroteLocal;
      }
    }
  }
  // The smallest way once more, its strings chosen by lookahead (LzwLookaheadEncoder) with the
  // palette kind and the full-table rule that did best. Lossless re-encoding (exactOnly, for
  // optimize) has it try more ways of parsing, which is slower.
  if (settings.lossy == 0) {
    space.writer.lookaheadParsing(true);
    space.writer.thoroughLookahead(settings.palette.exactOnly);
    space.writer.deferClear(bestWindow);
    w = rewriteWay(space, *best, bestLocal, space.trial);
    space.writer.deferClear(0);
    space.writer.lookaheadParsing(false);
    if (!w.ok()) return w;
    if (!space.trial.empty() && space.trial.size() < job.bytes.size()) std::swap(job.bytes, space.trial);
  }
  return {};
}

}  // namespace

void encodeFrameJob(FrameJob& job, const FrameJobSettings& settings) {
  // Runs on pool threads too, where an exception would end the process: a failed allocation
  // becomes the frame's error, as it would on the calling thread.
  GIFSMITH_TRY { job.outcome = encodeWays(job, settings, workspace()); }
  GIFSMITH_CATCH_BAD_ALLOC { job.outcome = Error::generic(messages::kOutOfMemory); }
}

size_t frameWorkspaceBytes() { return workspace().bytes(); }

}  // namespace gifsmith::animation
