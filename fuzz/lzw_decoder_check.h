// Fuzz check of the LZW decoder alone.
//
// Input: byte 0 picks the minimum code size (values 0 to 219 give 1 to 11; 220 to 255 give an
// invalid size 0 or 12 and up), bytes 1 and 2 the output capacity, byte 3 how the data is cut
// into pieces, byte 4 whether a drain follows a full output; the rest is the joined sub-block
// data. The decoder's output, stop reason and byte count must equal those of a plain
// dictionary decoder written for clarity, however the data is cut into pieces; drain() must
// reach the stop that decoding without an output limit reaches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/codec/lzw_decoder.h"
#include "fuzz_support.h"

namespace gifsmith::fuzz::lzw {

using codec::LzwDecoder;
using codec::LzwStop;

inline const char* stopName(LzwStop s) {
  switch (s) {
    case LzwStop::OutputFull: return "OutputFull";
    case LzwStop::EndCode: return "EndCode";
    case LzwStop::NeedInput: return "NeedInput";
    case LzwStop::InvalidCode: return "InvalidCode";
  }
  return "?";
}

struct Decoded {
  std::vector<uint8_t> out;  // capacity bytes; only the first `written` are the output
  size_t written = 0;
  LzwStop stop = LzwStop::NeedInput;
  // Where decoding without an output limit would stop: EndCode, InvalidCode or NeedInput.
  LzwStop unbounded = LzwStop::NeedInput;
};

// The GIF LZW rules written out with a prefix/suffix table: codes LSB first from size + 1 bits
// up to 12; clear 2^size, end 2^size + 1; literals at or above 256 are invalid; a full table
// stays as it is without a clear; the width grows once the next entry would not fit (which
// after a clear with size 1 happens at the first code).
inline Decoded referenceDecode(const std::vector<uint8_t>& data, int minCodeSize, size_t capacity) {
  Decoded d;
  d.out.assign(capacity, 0);
  const uint32_t clear = 1u << minCodeSize;
  const uint32_t end = clear + 1;
  const uint32_t literals = std::min<uint32_t>(clear, 256);
  std::vector<uint16_t> prefix(4096), length(4096);
  std::vector<uint8_t> suffix(4096), first(4096);
  for (uint32_t c = 0; c < literals; ++c) {
    suffix[c] = first[c] = static_cast<uint8_t>(c);
    length[c] = 1;
  }
  unsigned width = minCodeSize + 1;
  uint32_t next = clear + 2;
  bool havePrev = false;
  uint32_t prev = 0;
  size_t bitPos = 0;
  const size_t totalBits = data.size() * 8;
  bool full = false;  // the output limit was reached; from then on only the stop is tracked
  std::vector<uint8_t> string;
  for (;;) {
    if (!full && d.written >= capacity) {
      full = true;
      d.stop = LzwStop::OutputFull;
    }
    if (totalBits - bitPos < width) {
      d.unbounded = LzwStop::NeedInput;
      break;
    }
    uint32_t code = 0;
    for (unsigned b = 0; b < width; ++b, ++bitPos) {
      code |= uint32_t((data[bitPos >> 3] >> (bitPos & 7)) & 1) << b;
    }
    if (code == clear) {
      width = minCodeSize + 1;
      next = clear + 2;
      havePrev = false;
      continue;
    }
    if (code == end) {
      d.unbounded = LzwStop::EndCode;
      break;
    }
    if ((code > end && code > next) || (code > end && code == next && !havePrev) ||
        (code < clear && code >= literals) || (code > end && code < next && length[code] == 0)) {
      d.unbounded = LzwStop::InvalidCode;
      break;
    }
    // The string of this code: a table entry, or (code == next) the previous string and its
    // own first byte.
    string.clear();
    const uint32_t base = (code == next) ? prev : code;
    for (uint32_t c = base;; c = prefix[c]) {
      string.push_back(suffix[c]);
      if (c < literals) break;
    }
    std::reverse(string.begin(), string.end());
    if (code == next) string.push_back(first[prev]);
    if (!full) {
      const size_t take = std::min(string.size(), capacity - d.written);
      std::copy_n(string.begin(), take, d.out.begin() + static_cast<std::ptrdiff_t>(d.written));
      d.written += take;
    }
    if (havePrev && next < 4096) {
      prefix[next] = static_cast<uint16_t>(prev);
      suffix[next] = string.front();
      first[next] = first[prev];
      length[next] = static_cast<uint16_t>(length[prev] + 1);
      ++next;
    }
    if (next >= (1u << width) && width < 12) ++width;
    prev = code;
    havePrev = true;
  }
  if (!full) d.stop = d.unbounded;
  return d;
}

// Runs the decoder, feeding `data` in pieces whose sizes come from `cuts` (one byte each,
// 1 to 64 bytes; the whole rest once the cuts run out, or always when `cuts` is empty).
inline Decoded decodeInPieces(LzwDecoder& decoder, const std::vector<uint8_t>& data, int minCodeSize, size_t capacity,
                              std::span<const uint8_t> cuts) {
  Decoded d;
  d.out.assign(capacity, 0);
  decoder.begin(minCodeSize);
  size_t fed = 0, cut = 0;
  auto feedNext = [&]() -> bool {
    if (fed >= data.size()) return false;
    size_t piece = data.size() - fed;
    if (cut < cuts.size()) piece = std::min<size_t>(piece, 1 + cuts[cut++] % 64);
    decoder.feed(data.data() + fed, piece);
    fed += piece;
    return true;
  };
  feedNext();
  for (;;) {
    d.stop = decoder.decode(d.out.data(), capacity);
    if (d.stop != LzwStop::NeedInput || !feedNext()) break;
  }
  d.written = decoder.written();
  return d;
}

inline std::string check(std::span<const uint8_t> bytes) {
  Verdict v;
  FuzzInput in(bytes);
  const uint8_t sizeByte = in.byte();
  const uint16_t capacityBits = in.u16();
  const uint8_t cutSeed = in.byte();
  const uint8_t mode = in.byte();
  const std::vector<uint8_t> data(in.rest().begin(), in.rest().end());
  // Capacities up to 64 KiB, or (top bit) up to 1 MiB so that long streams can finish.
  const size_t capacity = (capacityBits & 0x8000) ? size_t(capacityBits & 0x7FFF) << 5 : capacityBits;

  // The decoder is large (two 4096-entry tables); one per run, on the heap.
  auto decoder = std::make_unique<LzwDecoder>();

  if (sizeByte >= 220) {
    // Sizes outside 1..11 are no GIF code stream: every call refuses.
    const int size = sizeByte < 238 ? 0 : 12 + (sizeByte - 238);
    decoder->begin(size);
    uint8_t out[4];
    decoder->feed(data.data(), data.size());
    v.expect(decoder->decode(out, sizeof out) == LzwStop::InvalidCode, "invalid size: decode");
    v.expect(decoder->drain() == LzwStop::InvalidCode, "invalid size: drain");
    v.expect(decoder->written() == 0, "invalid size: written");
    return v.text();
  }
  const int minCodeSize = 1 + sizeByte % 11;
  const Decoded expected = referenceDecode(data, minCodeSize, capacity);

  // Whole input at once, then in pieces.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<uint8_t> cuts;
    if (pass == 1) {
      Mixer mix(cutSeed);
      cuts.resize(std::min<size_t>(data.size(), 4096));
      for (auto& c : cuts) c = static_cast<uint8_t>(cutSeed & 0x80 ? mix.next() : cutSeed);
    }
    const Decoded got = decodeInPieces(*decoder, data, minCodeSize, capacity, cuts);
    const char* where = pass == 0 ? "whole input" : "in pieces";
    if (!v.expect(got.stop == expected.stop,
                  "stop differs from the reference decoder",
                  std::string(where) + ": " + stopName(got.stop) + " vs " + stopName(expected.stop)))
      break;
    if (!v.expect(got.written == expected.written,
                  "byte count differs from the reference decoder",
                  std::string(where) + ": " + std::to_string(got.written) + " vs " + std::to_string(expected.written)))
      break;
    // Only the bytes before written() count: past them the decoder may leave scratch bytes of
    // its 16-byte copies.
    if (!v.expect(
            std::equal(
                got.out.begin(), got.out.begin() + static_cast<std::ptrdiff_t>(got.written), expected.out.begin()),
            "output differs from the reference decoder",
            where))
      break;
    // Final stops stay final.
    if (got.stop == LzwStop::EndCode || got.stop == LzwStop::InvalidCode) {
      std::vector<uint8_t> scratch(std::max<size_t>(capacity, 1));
      v.expect(decoder->decode(scratch.data(), capacity) == got.stop, "a final stop did not repeat");
      v.expect(decoder->drain() == got.stop, "drain after a final stop differs");
    }
  }

  // drain() on a fresh stream reaches the stop that unlimited output would.
  decoder->begin(minCodeSize);
  decoder->feed(data.data(), data.size());
  const LzwStop drained = decoder->drain();
  v.expect(drained == expected.unbounded,
           "drain differs from unlimited decoding",
           std::string(stopName(drained)) + " vs " + stopName(expected.unbounded));
  v.expect(decoder->written() == 0, "drain wrote output");

  // Decoding that fills its output, then draining the rest, reaches the same stop.
  if ((mode & 1) && expected.stop == LzwStop::OutputFull) {
    std::vector<uint8_t> out(capacity);
    decoder->begin(minCodeSize);
    decoder->feed(data.data(), data.size());
    const LzwStop first = decoder->decode(out.data(), capacity);
    v.expect(first == LzwStop::OutputFull, "decode before drain did not fill the output");
    const LzwStop rest = decoder->drain();
    v.expect(rest == expected.unbounded,
             "drain after a full output differs from unlimited decoding",
             std::string(stopName(rest)) + " vs " + stopName(expected.unbounded));
    // Once drained, decode only drains.
    v.expect(decoder->decode(out.data(), capacity) == rest, "decode after drain differs");
    v.expect(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expected.written), expected.out.begin()),
             "output before drain differs");
  }
  return v.text();
}

}  // namespace gifsmith::fuzz::lzw
