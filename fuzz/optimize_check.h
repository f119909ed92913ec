// Fuzz check of optimize and probe on hostile GIFs: both read a stream through the reader and
// the composer under a memory limit, and optimize writes it again through the animation engine.
//
// Input, from the front:
//   b0      bit 0 lossy (the amount from b1, 1 to 200), bit 1 fewer colours (2 to 255 from b2),
//           bit 2 tolerance (b3), bit 3 three threads instead of one, bits 4-5 dither (none,
//           Floyd-Steinberg, ordered), bit 6 speed 1 instead of 10
//   b1..b3  the amounts above
//   b4, b5  the memory limit in 16 KiB steps, 64 KiB to about 1 GiB (the fuzzer's own limit on
//           one allocation stops a run that asks for more than the limit allows)
//   rest    the GIF stream
//
// Checked: probe and optimize either succeed or fail with a status and a reason. A result is never longer than the
// input, reads back through our composer, and keeps the input's loop count, frame count and
// delays; when nothing lossy was asked for, every composed frame is the input's exactly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/objects/animation_jobs.h"
#include "core/objects/optimization.h"
#include "core/animation/frame_composer.h"
#include "fuzz_support.h"

namespace gifsmith::fuzz::optimizecheck {

inline bool describesFailure(const Error& e) {
  return (e.status == Status::GenericFailure || e.status == Status::InvalidArg) && !e.reason.empty();
}

inline std::string check(std::span<const uint8_t> bytes) {
  Verdict v;
  FuzzInput in(bytes);
  const uint8_t flags = in.byte();
  const uint8_t lossyByte = in.byte(), coloursByte = in.byte(), toleranceByte = in.byte();
  OptimizeSettings s;
  s.lossy = (flags & 1) ? 1 + lossyByte % 200 : 0;
  s.colours = (flags & 2) ? 2 + coloursByte % 254 : 256;
  s.tolerance = (flags & 4) ? toleranceByte : 0;
  s.threads = (flags & 8) ? 3 : 1;
  s.dither = (flags >> 4) % 3;
  s.speed = (flags & 64) ? 1 : 10;
  s.memoryLimit = int64_t{4 + in.u16()} << 14;
  s.lossless = s.lossy == 0 && s.colours == 256 && s.tolerance == 0;
  const std::span<const uint8_t> gif = in.rest();
  const ByteView data{gif.data(), gif.size()};

  Result<std::unique_ptr<GifProbe>> probed = GifProbe::read(data, s.memoryLimit, nullptr);
  if (!probed.ok()) {
    v.expect(describesFailure(probed.error()), "probe failed without a reason");
  } else {
    v.expect(probed.value()->delays.size() <= gif.size(), "probe found more frames than the stream has bytes");
  }

  Result<Bytes> optimized = optimizeGif(data, s, nullptr);
  if (!optimized.ok()) {
    v.expect(describesFailure(optimized.error()), "optimize failed without a reason");
    return v.text();
  }
  const Bytes& out = optimized.value();
  if (!v.expect(out.size() <= gif.size(),
                "optimize returned more bytes than it was given",
                std::to_string(out.size()) + " > " + std::to_string(gif.size())))
    return v.text();
  if (out.size() == gif.size() && std::equal(out.begin(), out.end(), gif.begin())) return v.text();

  // A new stream: compose it beside the input, frame by frame.
  Result<std::unique_ptr<FrameComposer>> before = FrameComposer::open(data, s.memoryLimit);
  Result<std::unique_ptr<FrameComposer>> after = FrameComposer::open(ByteView{out.data(), out.size()}, s.memoryLimit);
  if (!v.expect(before.ok(), "the input no longer opens")) return v.text();
  if (!v.expect(after.ok(), "the result does not open", after.ok() ? "" : after.error().reason)) return v.text();
  FrameComposer& a = *before.value();
  FrameComposer& b = *after.value();
  v.expect(a.getWidth() == b.getWidth() && a.getHeight() == b.getHeight(), "screen size changed");
  for (size_t frame = 0; !v.failed(); ++frame) {
    Result<bool> more = a.advance();
    if (!v.expect(more.ok(), "the input failed on a second reading")) break;
    Result<bool> moreOut = b.advance();
    if (!v.expect(moreOut.ok(), "the result fails to compose", moreOut.ok() ? "" : moreOut.error().reason)) break;
    if (!v.expect(more.value() == moreOut.value(), "frame count changed", "at frame " + std::to_string(frame))) break;
    if (!more.value()) break;
    v.expect(a.getDelay() == b.getDelay(), "a delay changed", "frame " + std::to_string(frame));
    if (s.lossless) {
      Result<Bytes> pa = a.picture(static_cast<uint32_t>(a.getIndex()));
      Result<Bytes> pb = b.picture(static_cast<uint32_t>(b.getIndex()));
      if (v.expect(pa.ok() && pb.ok(), "a composed picture could not be made"))
        v.expect(pa.value() == pb.value(), "a lossless frame differs", "frame " + std::to_string(frame));
    }
    a.release(static_cast<uint32_t>(a.getIndex()));
    b.release(static_cast<uint32_t>(b.getIndex()));
  }
  if (!v.failed()) v.expect(a.getRepeat() == b.getRepeat(), "loop count changed");
  return v.text();
}

}  // namespace gifsmith::fuzz::optimizecheck
