// Fuzz check of the lossy LZW encoder.
//
// Input: byte 0 the lossy level (0 to 200), byte 1 the palette size - 1, byte 2 the transparent
// index (0xFF: none), byte 3 bit 0 whether free pixels are given, then 3 bytes per palette
// colour, the rest the pixels: one palette index each (any byte; those beyond the palette are
// kept as they are), or with free pixels an index and a byte f each, f bit 0 set making the
// pixel free, the colour shown under a free transparent pixel being palette entry f >> 1 with
// (f >> 5) added to each channel. The stream must decode with the LZW decoder to exactly the
// indices the encoder reports. Each decoded pixel is its own index or: for an opaque pixel, an
// opaque index within the level's distance of its colour, or the transparent index where it is
// free; for a free transparent pixel, an opaque index within the level's distance of the colour
// shown. Transparent pixels that are not free and out-of-palette pixels stay as they are, and
// neither is ever used in another's place. At level 0 the bytes must be those of the exact
// encoder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/lzw_decoder.h"
#include "core/codec/lzw_encoder.h"
#include "core/codec/lzw_lossy_encoder.h"
#include "fuzz_support.h"

namespace gifsmith::fuzz::lossylzw {

inline std::string check(std::span<const uint8_t> bytes) {
  Verdict v;
  FuzzInput in(bytes);
  const int level = in.byte() % (codec::kMaxLossy + 1);
  const size_t entries = size_t{in.byte()} + 1;
  const uint8_t t = in.byte();
  const std::optional<uint8_t> transparent = t == 0xFF ? std::nullopt : std::optional<uint8_t>(t % entries);
  const bool withFree = (in.byte() & 1) != 0;
  const std::span<const uint8_t> paletteBytes = in.bytes(3 * entries);
  std::vector<uint8_t> palette(paletteBytes.begin(), paletteBytes.end());
  palette.resize(3 * entries, 0);
  std::vector<uint8_t> indices, freeFlags;
  std::vector<uint32_t> shown;
  const std::span<const uint8_t> pixels = in.rest();
  const auto channel = [&](size_t entry, int c) { return int{palette[3 * entry + c]}; };
  if (withFree) {
    for (size_t i = 0; i + 1 < pixels.size(); i += 2) {
      const uint8_t x = pixels[i], f = pixels[i + 1];
      indices.push_back(x);
      freeFlags.push_back(f & 1);
      uint32_t colour = 0;
      if (transparent && x == *transparent) {
        const size_t entry = (f >> 1) % entries;
        for (int c = 0; c < 3; ++c) colour |= uint32_t(std::min(255, channel(entry, c) + (f >> 5))) << (8 * c);
      } else if (x < entries) {
        for (int c = 0; c < 3; ++c) colour |= uint32_t(channel(x, c)) << (8 * c);
      }
      shown.push_back(colour);
    }
  } else {
    indices.assign(pixels.begin(), pixels.end());
  }
  const codec::FreePixels freePixels{freeFlags, shown};

  codec::LossyLzwEncoder lossy;
  std::vector<uint8_t> out, decoded;
  lossy.appendImageData(
      indices.data(), indices.size(), palette, transparent, level, out, &decoded, withFree ? &freePixels : nullptr);
  if (!v.expect(decoded.size() == indices.size(), "the reported indices differ in count")) return v.text();

  // Join the sub-blocks and decode.
  std::vector<uint8_t> joined;
  size_t at = 1;
  while (at < out.size() && out[at] != 0) {
    const size_t n = out[at];
    if (!v.expect(at + 1 + n < out.size(), "a sub-block runs past the end")) return v.text();
    joined.insert(joined.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(at + 1),
                  out.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
    at += 1 + n;
  }
  v.expect(at == out.size() - 1, "bytes after the terminator");
  auto decoder = std::make_unique<codec::LzwDecoder>();
  decoder->begin(out[0]);
  decoder->feed(joined.data(), joined.size());
  std::vector<uint8_t> back(indices.size() + 1, 0);
  const codec::LzwStop stop = decoder->decode(back.data(), back.size());
  v.expect(stop == codec::LzwStop::EndCode, "the stream does not end with the end code");
  v.expect(decoder->written() == indices.size(), "the stream decodes to a different pixel count");
  const int limit = codec::lossyMaxDistanceSquared(level);
  // Free pixels only count where the palette has a transparent index to write them by.
  const bool freeCounts = withFree && transparent.has_value();
  for (size_t i = 0; i < indices.size() && !v.failed(); ++i) {
    const uint8_t want = indices[i], got = back[i];
    if (!v.expect(got == decoded[i], "the stream decodes to other indices than reported")) break;
    if (got == want) continue;
    const bool isFree = freeCounts && freeFlags[i] != 0;
    const bool wantClear = transparent && want == *transparent;
    const bool gotClear = transparent && got == *transparent;
    if (isFree && gotClear && want < entries) continue;  // a free pixel left to show what is there
    const bool keep = want >= entries || (wantClear && !isFree);
    const bool bad = got >= entries || gotClear;
    if (!v.expect(!keep && !bad, "a transparent or out-of-palette pixel was replaced, or used as a replacement")) break;
    int d = 0;
    for (int c = 0; c < 3; ++c) {
      const int own = wantClear ? int((shown[i] >> (8 * c)) & 0xFF) : channel(want, c);
      const int e = channel(got, c) - own;
      d += e * e;
    }
    v.expect(d <= limit, "a replaced pixel is farther than the level allows", std::to_string(d));
  }
  if (level == 0) {
    codec::LzwEncoder exact;
    std::vector<uint8_t> plain;
    exact.appendImageData(indices.data(), indices.size(), plain);
    v.expect(plain == out, "level 0 differs from the exact encoder");
  }
  return v.text();
}

}  // namespace gifsmith::fuzz::lossylzw
