// Which pixels of a frame's region to write transparent. A pixel is free when the picture
// already shows its target value: the frame may write it opaque (its own colour) or
// transparent (leaving what is there), and either composes to the same picture. The ways of
// writing the free pixels that the encoder tries, each as a full list of the region's values:
// all opaque (the region's values as they are), all transparent, and the fewest changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/common/result.h"
#include "core/animation/changed_region.h"

namespace gifsmith::animation {

struct RegionPixels {
  std::vector<uint32_t> values;  // the region's target values, rows top to bottom
  std::vector<uint8_t> free;     // 1 where the pixel is free
  size_t freeCount = 0;
};

// Cuts the region out of the screen-sized `target` and `shown`. Refuses a pixel that must be
// transparent while the picture still shows it opaque (the region and disposal choice rule that
// out; a refusal means they went wrong).
Outcome gatherRegion(const uint32_t* target, const uint32_t* shown, uint16_t screenWidth, const Region& region,
                     RegionPixels& out);

// Every free pixel transparent.
void allFreeTransparent(const RegionPixels& region, std::vector<uint32_t>& out);

// Free pixels opaque or transparent, chosen so that the written values change as few times as
// possible along the region in raster order (the order LZW reads them). A free pixel then stays
// opaque where it continues a run of its own colour (the unchanged inside of a moved box, a
// short gap between two changed pixels of one colour) and turns transparent where it continues,
// or bridges into, a transparent run: long runs make long LZW strings. Each free pixel written
// opaque also costs 1/128 of a change, and ties go to transparent: transparent strings are the
// ones the code table holds most of in such a frame, so a long opaque run of several hundred
// pixels costs more codes than the one change it saves. `freeOpaqueCost` below 0 turns both
// around: each free pixel written opaque saves that much, and ties go to opaque, for frames whose
// opaque strings are the ones the table holds. `steps` is scratch of one byte a pixel.
void fewestChanges(const RegionPixels& region, std::vector<uint32_t>& out, std::vector<uint8_t>& steps,
                   int64_t freeOpaqueCost = 1);

// Takes `from`'s value for every pixel of `into` outside the span of changed pixels of its row
// (the whole row when nothing in it changed): a way that keeps free pixels opaque keeps them so
// only between changes.
void keepOutsideChanges(const RegionPixels& region, uint16_t width, const std::vector<uint32_t>& from,
                        std::vector<uint32_t>& into);

}  // namespace gifsmith::animation
