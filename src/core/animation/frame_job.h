// The per-frame half of the animation engine. Once the sequential half has decided what a frame
// must write (its region, which of the region's pixels are free, its disposal), the rest
// depends on that frame alone: the ways of writing its free pixels, the palette of each way,
// and the LZW coding of each into the frame's own bytes, the smallest kept. So frames can be
// encoded on several threads at once and their bytes joined in frame order, giving the same
// stream whatever the thread count.
//
// The working memory of this half (palette scratch, the ways, the LZW code table) belongs to
// the thread that runs it, not to the frame, and stays warm from frame to frame and from one
// animation to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/result.h"
#include "core/animation/changed_region.h"
#include "core/animation/colour_index.h"
#include "core/animation/frame_palette.h"
#include "core/animation/unchanged_pixels.h"

namespace gifsmith::animation {

// What every frame of one animation shares; read-only while frames are encoded.
struct FrameJobSettings {
  // The exact global palette, or null, and the entries of its colour table.
  const ColourIndex* global = nullptr;
  uint32_t globalEntries = 256;
  // Whether the global palette holds only some frames' colours (the others get their own).
  bool partialGlobal = false;
  // The global palette reduced from a sample of all frames, or null; with neither, a palette
  // per frame.
  const ReducedGlobal* reducedGlobal = nullptr;
  // How a frame's own palette is made: NeuQuant's sample factor, the largest palette,
  // dithering, refinement, and whether reduction is refused.
  PaletteSettings palette;
  // Lossy LZW level (0: exact codes) and the global colour table that a frame without its own
  // palette is judged by.
  int lossy = 0;
  std::span<const uint8_t> globalPalette;
};

// One frame on its way out: filled by the sequential half, encoded by encodeFrameJob.
struct FrameJob {
  Region region;
  RegionPixels pixels;
  uint16_t delay = 0;
  // The frame's blocks (graphic control extension, descriptor, colour table, image data), or
  // the error that stopped it.
  std::vector<uint8_t> bytes;
  Outcome outcome;

  size_t heldBytes() const {
    return pixels.values.capacity() * sizeof(uint32_t) + pixels.free.capacity() + bytes.capacity();
  }
};

// Encodes `job` into job.bytes (and job.outcome) with the calling thread's working memory.
void encodeFrameJob(FrameJob& job, const FrameJobSettings& settings);

// Bytes of working memory the calling thread keeps for encodeFrameJob.
size_t frameWorkspaceBytes();

}  // namespace gifsmith::animation
