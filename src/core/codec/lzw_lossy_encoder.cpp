#include "core/codec/lzw_lossy_encoder.h"

#include <algorithm>
#include <array>

#include "core/codec/lzw_bit_sink.h"
#include "core/codec/lzw_encoder.h"

namespace gifsmith::codec {
namespace {

constexpr uint32_t kMaxCodes = 4096;
constexpr unsigned kMaxWidth = 12;

}  // namespace

int lossyMaxDistanceSquared(int lossy) {
  // Level N lets each channel of a pixel be off by about N / 5 levels (N / 5 * sqrt(3) in
  // distance): lossy 80 allows 16 levels per channel, about the spacing of a photograph's
  // 256-colour palette, so a string may step to a neighbouring entry but not beyond.
  const int level = std::clamp(lossy, 0, kMaxLossy);
  return 3 * level * level / 25;
}

void LossyLzwEncoder::ensureTable(uint8_t m) {
  const size_t need = static_cast<size_t>(kMaxCodes) << m;
  if (child_.size() < need) child_.resize(need, 0);
  if (slotOf_.size() < kMaxCodes) {
    slotOf_.resize(kMaxCodes, 0);
    firstChild_.resize(kMaxCodes, 0);
    nextSibling_.resize(kMaxCodes, 0);
    last_.resize(kMaxCodes, 0);
  }
}

void LossyLzwEncoder::appendImageData(const uint8_t* in, size_t count, std::span<const uint8_t> palette,
                                      std::optional<uint8_t> transparent, int lossy, std::vector<uint8_t>& out,
                                      std::vector<uint8_t>* decoded) {
  const uint8_t m = lzwMinCodeSize(in, count);
  ensureTable(m);
  const uint32_t clearCode = 1u << m;
  const uint32_t endCode = clearCode + 1;
  const uint32_t firstFree = clearCode + 2;
  const int limit = lossyMaxDistanceSquared(lossy);

  // Colours as ints; -1 marks an index that is never replaced nor used as a replacement.
  std::array<std::array<int, 3>, 256> colour{};
  std::array<bool, 256> replaceable{};
  const size_t entries = palette.size() / 3;
  for (size_t i = 0; i < 256; ++i) {
    replaceable[i] = i < entries && !(transparent && *transparent == i);
    if (i < entries) colour[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
  }

  // Worst case as for the exact encoder: one code per index, clears, framing, slack.
  const size_t codes = count + count / (kMaxCodes - 258) + 3;
  const size_t bytes = (codes * kMaxWidth + 7) / 8;
  const size_t start = out.size();
  out.resize(start + 1 + bytes + bytes / lzw::kSubBlockMax + 2 + 16);
  out[start] = m;
  lzw::BitSink<true> sink(out.data() + start + 1);
  if (decoded) decoded->resize(count);

  uint16_t* const child = child_.data();
  uint16_t* const first = firstChild_.data();
  uint16_t* const sibling = nextSibling_.data();
  uint32_t* const slotOf = slotOf_.data();
  uint8_t* const last = last_.data();
  for (uint32_t c = 0; c < clearCode; ++c) {
    first[c] = 0;
    last[c] = static_cast<uint8_t>(c);
  }

  unsigned width = m + 1;
  sink.put(clearCode, width);
  uint32_t nextFree = firstFree;
  uint32_t growAt = 1u << width;
  auto forget = [&]() {
    for (uint32_t code = firstFree; code < nextFree; ++code) child[slotOf[code]] = 0;
    for (uint32_t c = 0; c < clearCode; ++c) first[c] = 0;
  };

  if (count > 0) {
    uint32_t current = in[0];
    if (decoded) (*decoded)[0] = in[0];
    // Error carried along the current string: wanted minus written, per channel.
    int carried[3] = {0, 0, 0};
    for (size_t i = 1; i < count; ++i) {
      const uint32_t next = in[i];
      const uint32_t slot = (current << m) | next;
      uint32_t extended = child[slot];
      uint32_t written = next;
      if (extended == 0 && limit > 0 && replaceable[next]) {
        const std::array<int, 3>& own = colour[next];
        const int want[3] = {own[0] + carried[0] / 2, own[1] + carried[1] / 2, own[2] + carried[2] / 2};
        int bestScore = INT32_MAX;
        for (uint32_t k = first[current]; k != 0; k = sibling[k]) {
          const uint8_t s = last[k];
          if (!replaceable[s]) continue;
          const std::array<int, 3>& c = colour[s];
          const int er = c[0] - own[0], eg = c[1] - own[1], eb = c[2] - own[2];
          if (er * er + eg * eg + eb * eb > limit) continue;
          const int wr = c[0] - want[0], wg = c[1] - want[1], wb = c[2] - want[2];
          const int score = wr * wr + wg * wg + wb * wb;
          if (score < bestScore) bestScore = score, extended = k, written = s;
        }
      }
      if (extended != 0) {
        if (written != next) {
          for (int c = 0; c < 3; ++c) carried[c] += colour[next][c] - colour[written][c];
        }
        current = extended;
        if (decoded) (*decoded)[i] = static_cast<uint8_t>(written);
        continue;
      }
      sink.put(current, width);
      if (nextFree < kMaxCodes) {
        child[slot] = static_cast<uint16_t>(nextFree);
        slotOf[nextFree] = slot;
        last[nextFree] = static_cast<uint8_t>(next);
        first[nextFree] = 0;
        sibling[nextFree] = first[current];
        first[current] = static_cast<uint16_t>(nextFree);
        if (nextFree == growAt) {
          ++width;
          growAt <<= 1;
        }
        ++nextFree;
      } else {
        sink.put(clearCode, width);
        forget();
        nextFree = firstFree;
        width = m + 1;
        growAt = 1u << width;
      }
      current = next;
      carried[0] = carried[1] = carried[2] = 0;
      if (decoded) (*decoded)[i] = static_cast<uint8_t>(next);
    }
    sink.put(current, width);
    if (nextFree == growAt && width < kMaxWidth) ++width;
  }
  sink.put(endCode, width);
  forget();
  uint8_t* end = sink.finish();
  out.resize(static_cast<size_t>(end - out.data()));
}

}  // namespace gifsmith::codec
