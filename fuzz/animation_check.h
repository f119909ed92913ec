// Fuzz check of the animation engine: random full-screen RGBA frame sequences in, one GIF out,
// read back by our reader and composed as a browser shows it.
//
// The input is consumed from the front as a plan: screen size, whether the colours are
// scanned first, the loop count, then up to eight frames. Each frame starts from the one
// before and changes it in one or two ways: boxes of a colour from a small set, boxes turned
// transparent (with colours of their own, which must not matter), noise of many colours,
// partial alpha, the whole frame repeated or cleared. Pixel data comes from a generator seeded
// by the input. Now and then a frame of the wrong size is passed, which must be refused
// without harm to the rest. Checked: the stream reads back with one frame per frame given,
// each with its delay; composed, every pixel has the alpha it was given (0 or 255); and when
// no frame has more than 255 colours (no colour reduction anywhere), every pixel exactly, or
// with lossy LZW (on about half the inputs) within its level's distance of the frame's colour.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/codec/gif_reader.h"
#include "core/codec/lzw_lossy_encoder.h"
#include "core/animation/animation_encoder.h"
#include "fuzz_support.h"

namespace gifsmith::fuzz::anim {

struct ComposedFrame {
  std::vector<uint8_t> rgba;  // width * height * 4, alpha 0 pixels as 0, 0, 0, 0
  uint16_t delay = 0;
};

// Decodes `gif` to RGBA and composes its frames over a transparent canvas, independently of the
// module's own composer so that the two check each other: each frame drawn
// skipping its transparent pixels and clipped to the screen, then disposed of (Background
// clears its rectangle, Previous restores the canvas from before it). Empty with `error` set
// when the reader refuses the stream.
inline std::vector<ComposedFrame> compose(const std::vector<uint8_t>& gif, std::string& error) {
  std::vector<ComposedFrame> out;
  codec::DecodeSettings settings;
  settings.memoryLimit = 0;
  settings.colorOutput = codec::ColorOutput::Rgba;
  settings.checkLzwEndCode = true;
  Result<std::unique_ptr<codec::GifReader>> opened = codec::GifReader::open(gif, settings);
  if (!opened.ok()) {
    error = opened.error().reason;
    return out;
  }
  codec::GifReader& reader = *opened.value();
  const size_t w = reader.width(), h = reader.height();
  std::vector<uint8_t> canvas(w * h * 4, 0);
  for (;;) {
    codec::FrameRead r = reader.readNextFrame();
    if (!r.ok()) {
      error = r.error().reason;
      return {};
    }
    if (!r.value().has_value()) break;
    const codec::DecodedFrame& f = *r.value();
    const size_t x0 = std::min<size_t>(f.left, w), x1 = std::min<size_t>(size_t{f.left} + f.width, w);
    const size_t y0 = std::min<size_t>(f.top, h), y1 = std::min<size_t>(size_t{f.top} + f.height, h);
    const std::vector<uint8_t> before = f.dispose == codec::Disposal::Previous ? canvas : std::vector<uint8_t>();
    for (size_t y = y0; y < y1; ++y) {
      for (size_t x = x0; x < x1; ++x) {
        const uint8_t* s = &f.buffer[((y - f.top) * f.width + (x - f.left)) * 4];
        if (s[3] == 0) continue;
        uint8_t* d = &canvas[(y * w + x) * 4];
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
      }
    }
    out.push_back({canvas, f.delay});
    if (f.dispose == codec::Disposal::Background) {
      for (size_t y = y0; y < y1; ++y) std::fill(&canvas[(y * w + x0) * 4], &canvas[(y * w + x1) * 4], uint8_t{0});
    } else if (f.dispose == codec::Disposal::Previous) {
      canvas = before;
    }
  }
  return out;
}

// RGBA as composition gives it back: alpha 0 pixels as 0, 0, 0, 0, every other alpha 255.
inline std::vector<uint8_t> canonical(std::vector<uint8_t> rgba) {
  for (size_t o = 0; o + 3 < rgba.size(); o += 4) {
    if (rgba[o + 3] == 0) {
      rgba[o] = rgba[o + 1] = rgba[o + 2] = 0;
    } else {
      rgba[o + 3] = 255;
    }
  }
  return rgba;
}

inline size_t distinctOpaque(const std::vector<uint8_t>& rgba) {
  std::unordered_set<uint32_t> seen;
  for (size_t o = 0; o + 3 < rgba.size(); o += 4) {
    if (rgba[o + 3] != 0) seen.insert(uint32_t{rgba[o]} | uint32_t{rgba[o + 1]} << 8 | uint32_t{rgba[o + 2]} << 16);
  }
  return seen.size();
}

// One frame made from the previous one by the plan's next steps.
inline void changeFrame(std::vector<uint8_t>& rgba, size_t w, size_t h, FuzzInput& in, Mixer& mix,
                        const std::vector<uint32_t>& colours) {
  const int steps = 1 + in.byte() % 2;
  for (int s = 0; s < steps; ++s) {
    const uint8_t kind = in.byte() % 7;
    const size_t bx = in.inRange(0, uint32_t(w - 1)), by = in.inRange(0, uint32_t(h - 1));
    const size_t bw = 1 + in.inRange(0, uint32_t(w - bx - 1)), bh = 1 + in.inRange(0, uint32_t(h - by - 1));
    const uint32_t colour = colours[in.byte() % colours.size()];
    for (size_t y = by; y < by + bh; ++y) {
      for (size_t x = bx; x < bx + bw; ++x) {
        uint8_t* p = &rgba[(y * w + x) * 4];
        const uint64_t r = mix.next();
        switch (kind) {
          case 0:  // a box of one colour
          case 1: p[0] = uint8_t(colour), p[1] = uint8_t(colour >> 8), p[2] = uint8_t(colour >> 16), p[3] = 255; break;
          case 2:  // a transparent box, its colours random
            p[0] = uint8_t(r), p[1] = uint8_t(r >> 8), p[2] = uint8_t(r >> 16), p[3] = 0;
            break;
          case 3: {  // speckles from the set, some of them transparent
            const uint32_t c = colours[r % colours.size()];
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
            p[3] = (r >> 40) % 5 == 0 ? 0 : 255;
            break;
          }
          case 4:  // noise of many colours
            p[0] = uint8_t(r), p[1] = uint8_t(r >> 8), p[2] = uint8_t(r >> 16), p[3] = 255;
            break;
          case 5:  // partial alpha, written opaque
            p[3] = uint8_t(1 + (r % 254));
            break;
          default:  // unchanged
            break;
        }
      }
    }
    if (kind == 6 && in.byte() < 32) std::fill(rgba.begin(), rgba.end(), uint8_t{0});  // all transparent
  }
}

inline std::string check(std::span<const uint8_t> bytes) {
  Verdict v;
  FuzzInput in(bytes);
  Mixer mix(in.u32());
  animation::AnimationOptions options;
  options.width = static_cast<uint16_t>(1 + in.byte() % 48);
  options.height = static_cast<uint16_t>(1 + in.byte() % 48);
  options.repeat = static_cast<int16_t>(in.u16());
  options.speed = 1 + in.byte() % 30;
  const bool scan = in.byte() < 192;
  std::vector<uint32_t> colours(1 + in.byte() % 40);
  for (auto& c : colours) c = static_cast<uint32_t>(mix.next());

  const size_t w = options.width, h = options.height;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint16_t> delays;
  std::vector<uint8_t> frame(w * h * 4);
  for (size_t p = 0; p < w * h; ++p) {
    const uint32_t c = colours[mix.next() % colours.size()];
    frame[4 * p] = uint8_t(c), frame[4 * p + 1] = uint8_t(c >> 8), frame[4 * p + 2] = uint8_t(c >> 16);
    frame[4 * p + 3] = in.byte() < 16 ? 0 : 255;
  }
  const int count = 1 + in.byte() % 8;
  for (int i = 0; i < count; ++i) {
    if (i > 0) changeFrame(frame, w, h, in, mix, colours);
    frames.push_back(frame);
    delays.push_back(in.u16());
  }

  const bool badFrame = in.byte() >= 224;
  // Lossy LZW on about half the inputs, at any level.
  const uint8_t lossyByte = in.byte();
  options.lossy = lossyByte < 128 ? 0 : (lossyByte - 128) * codec::kMaxLossy / 127;
  Result<std::unique_ptr<animation::AnimationEncoder>> made = animation::AnimationEncoder::create(options);
  if (!v.expect(made.ok(), "create refused valid options")) return v.text();
  animation::AnimationEncoder& engine = *made.value();
  const std::vector<uint8_t> wrongSize(w * h * 4 + 4, 0);
  if (scan) {
    for (const auto& f : frames) v.expect(engine.scan(f).ok(), "scan refused a frame");
  }
  for (size_t i = 0; i < frames.size() && !v.failed(); ++i) {
    if (badFrame && i == frames.size() / 2) {
      Outcome refused = engine.addFrame(wrongSize, 1);
      v.expect(!refused.ok() && refused.error().status == Status::InvalidArg, "a wrong-size frame was not refused");
      if (i > 0) v.expect(!engine.scan(frames[i]).ok(), "a scan after the first frame was not refused");
    }
    Outcome added = engine.addFrame(frames[i], delays[i]);
    v.expect(added.ok(), "addFrame refused a frame", added.ok() ? "" : added.error().reason);
  }
  if (v.failed()) return v.text();
  Result<std::vector<uint8_t>> gif = engine.finish();
  if (!v.expect(gif.ok(), "finish failed", gif.ok() ? "" : gif.error().reason)) return v.text();
  v.expect(!engine.finish().ok(), "a second finish was not refused");

  std::string error;
  const std::vector<ComposedFrame> composed = compose(gif.value(), error);
  if (!v.expect(error.empty(), "our reader refused the animation", error)) return v.text();
  if (!v.expect(composed.size() == frames.size(),
                "frame count read back",
                std::to_string(composed.size()) + " vs " + std::to_string(frames.size())))
    return v.text();
  const int limit = codec::lossyMaxDistanceSquared(options.lossy);
  bool lossless = true;
  for (const auto& f : frames) lossless = lossless && distinctOpaque(f) <= 255;
  for (size_t i = 0; i < frames.size() && !v.failed(); ++i) {
    const std::string at = "frame " + std::to_string(i);
    v.expect(composed[i].delay == delays[i], "delay read back", at);
    const std::vector<uint8_t> want = canonical(frames[i]);
    const std::vector<uint8_t>& got = composed[i].rgba;
    for (size_t o = 0; o < want.size() && !v.failed(); o += 4) {
      const std::string px = at + ", pixel " + std::to_string(o / 4);
      v.expect(got[o + 3] == want[o + 3], "composed alpha differs from the frame's", px);
      if (lossless && want[o + 3] != 0) {
        // Lossy LZW may change a colour by its level's distance at most, whatever the frames
        // before it left on the screen.
        int d = 0;
        for (int c = 0; c < 3; ++c) d += (int(got[o + c]) - want[o + c]) * (int(got[o + c]) - want[o + c]);
        v.expect(d <= limit,
                 "composed colour differs from the frame's by more than the lossy level allows",
                 px + ", squared distance " + std::to_string(d));
      }
    }
  }
  return v.text();
}

}  // namespace gifsmith::fuzz::anim
