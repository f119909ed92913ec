/*
 * Turns an RGBA picture into a palette and one index per pixel, after checking the settings and
 * the buffer size. Alpha is first flattened to two levels, then pixels are numbered by exact
 * colour, and if those colours fit, that palette is returned at once. Otherwise buildPalette
 * trains on the opaque pixels and mapDithered writes the indices through a PaletteSearch. Either
 * way a transparent entry, when needed, comes last.
 */
#include "core/quantiser/quantize.h"

#include <string>

#include "core/common/worker_pool.h"
#include "core/quantiser/palette_refinement.h"
#include "core/animation/colour_index.h"

namespace gifsmith::quantiser {

Result<Quantized> quantize(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, const QuantizeSettings& s) {
  if (s.colours < 2 || s.colours > 256) return Error::invalidArg("colors must be from 2 to 256");
  if (s.alphaThreshold < 1) return Error::invalidArg("alphaThreshold must be from 1 to 255");
  if (s.speed < 1 || s.speed > 30) return Error::invalidArg("Speed needs to be in the range 1-30");
  if (s.threads < 1 || s.threads > kMaxPoolThreads) {
    return Error::invalidArg("the thread count must be from 1 to " + std::to_string(kMaxPoolThreads) + ", got " +
                             std::to_string(s.threads));
  }
  // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and match an empty
  // buffer.
  const uint64_t pixels = uint64_t{width} * height;
  if (rgba.size() != pixels * 4) {
    return Error::invalidArg("the pixels hold " + std::to_string(rgba.size()) + " bytes, but a " +
                             std::to_string(width) + "x" + std::to_string(height) + " RGBA picture needs " +
                             std::to_string(pixels * 4));
  }
  const size_t count = static_cast<size_t>(pixels);
  // Two alpha levels; transparent pixels lose their colour, so they cannot sway the palette.
  // A picture that is opaque throughout (most photographs) is used as it is, without a copy.
  bool allOpaque = true;
  for (size_t i = 0; i < count; ++i) allOpaque &= rgba[4 * i + 3] == 255;
  std::vector<uint8_t> copy;
  bool hasTransparent = false;
  if (!allOpaque) {
    copy.assign(rgba.begin(), rgba.end());
    for (size_t i = 0; i < count; ++i) {
      uint8_t* p = copy.data() + 4 * i;
      // With a threshold of 128, alpha 127 turns the pixel into four zero bytes, while alpha 128
      // becomes 255. A picture that is merely translucent therefore keeps its full colour count.
      if (p[3] < s.alphaThreshold) {
        p[0] = p[1] = p[2] = p[3] = 0;
        hasTransparent = true;
      } else {
        p[3] = 255;
      }
    }
  }
  const std::span<const uint8_t> reduced = allOpaque ? rgba : std::span<const uint8_t>(copy);
  // One index is held back for transparency: 256 colours leave 255 opaque ones, so the transparent
  // index is at most 255 and fits a byte.
  const uint32_t opaqueColours = hasTransparent ? s.colours - 1 : s.colours;
  Quantized out;
  out.indices.resize(count);

  animation::ColourIndex exact(opaqueColours);
  bool fits = true;
  uint32_t last = 0;
  int lastId = 0;
  for (size_t i = 0; i < count && fits; ++i) {
    const uint32_t v = animation::pixelValue(reduced.data() + 4 * i);
    if (v == animation::kTransparentValue) continue;
    // A run of equal pixels reuses the last id without a lookup. A negative id means the colours
    // do not fit, which ends the loop.
    if (v != last) {
      last = v;
      lastId = exact.findOrAdd(v);
      fits = lastId >= 0;
    }
    out.indices[i] = static_cast<uint8_t>(lastId);
  }
  if (fits) {
    exact.appendPalette(out.palette, 0);
    if (hasTransparent) {
      const uint8_t t = static_cast<uint8_t>(exact.count());
      for (size_t i = 0; i < count; ++i) {
        if (reduced[4 * i + 3] == 0) out.indices[i] = t;
      }
      out.palette.insert(out.palette.end(), 3, uint8_t{0});
      out.transparent = t;
    }
    return out;
  }

  // The palette is built from the opaque pixels alone (all of them, unless some are transparent).
  std::vector<uint8_t> opaque;
  if (hasTransparent) {
    opaque.reserve(reduced.size());
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* px = reduced.data() + 4 * i;
      if (px[3] != 0) opaque.insert(opaque.end(), px, px + 4);
    }
  }
  const std::span<const uint8_t> training = hasTransparent ? std::span<const uint8_t>(opaque) : reduced;
  out.palette = buildPalette(training.data(), training.size() / 4, opaqueColours, s.speed, s.refine, s.threads);
  const PaletteSearch search(out.palette);
  const int spread = s.dither == Dither::Ordered ? orderedSpread(out.palette) : 0;
  // buildPalette returns exactly opaqueColours entries, so this is the index of the entry appended
  // below. Without transparency 256 wraps to 0, but then out.transparent stays unset.
  const uint8_t transparentIndex = static_cast<uint8_t>(opaqueColours);
  mapDithered(reduced.data(),
              DitherArea{width, height, 0, 0},
              out.palette,
              search,
              s.dither,
              spread,
              transparentIndex,
              out.indices.data(),
              s.threads);
  // Appended only after the mapping, so the search cannot pick this black for an opaque pixel.
  if (hasTransparent) {
    out.palette.insert(out.palette.end(), 3, uint8_t{0});
    out.transparent = transparentIndex;
  }
  return out;
}

}  // namespace gifsmith::quantiser
