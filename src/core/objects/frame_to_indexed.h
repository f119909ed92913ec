// Turning a Frame into the palette-indexed image the writer writes. Works on copies: the
// Frame itself never changes and can be converted again.
#pragma once

#include "core/common/result.h"
#include "core/codec/types.h"
#include "core/objects/frame.h"

namespace gifsmith {

// Rgba and Rgb pixels are reduced to at most 256 colours (exact palette or NeuQuant at the
// frame's speed, 10 when it has none) and written with the palette computed for them;
// Indexed pixels are taken as they are, with the frame's palette when it has one. The
// transparent index is the one the reduction found for Rgba
// frames, none for Rgb frames, and the frame's own for Indexed frames. Refuses a buffer that
// does not fit the frame's width, height and pixel format.
Result<codec::IndexedFrame> toIndexedFrame(const Frame& frame);

}  // namespace gifsmith
