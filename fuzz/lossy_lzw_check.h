// Fuzz check of the lossy LZW encoder.
//
// Input: byte 0 the lossy level (0 to 200), byte 1 the palette size - 1, byte 2 the transparent
// index (0xFF: none), then 3 bytes per palette colour, the rest palette indices (any byte; those
// beyond the palette are kept as they are). The stream must decode with the LZW decoder to
// exactly the indices the encoder reports, each within the level's distance of the pixel's own
// colour, transparent and out-of-palette pixels unchanged and never used in another's place;
// at level 0 the bytes must be those of the exact encoder.
#pragma once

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
  const std::span<const uint8_t> paletteBytes = in.bytes(3 * entries);
  std::vector<uint8_t> palette(paletteBytes.begin(), paletteBytes.end());
  palette.resize(3 * entries, 0);
  const std::span<const uint8_t> indices = in.rest();

  codec::LossyLzwEncoder lossy;
  std::vector<uint8_t> out, decoded;
  lossy.appendImageData(indices.data(), indices.size(), palette, transparent, level, out, &decoded);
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
  for (size_t i = 0; i < indices.size() && !v.failed(); ++i) {
    const uint8_t want = indices[i], got = back[i];
    if (!v.expect(got == decoded[i], "the stream decodes to other indices than reported")) break;
    if (got == want) continue;
    const bool keep = want >= entries || (transparent && want == *transparent);
    const bool bad = got >= entries || (transparent && got == *transparent);
    if (!v.expect(!keep && !bad, "a transparent or out-of-palette pixel was replaced, or used as a replacement")) break;
    int d = 0;
    for (int c = 0; c < 3; ++c) {
      const int e = int(palette[3 * got + c]) - palette[3 * want + c];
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
