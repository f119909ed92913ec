#include "core/codec/lzw_lossy_encoder.h"

#include <algorithm>
#include <array>

#include "core/codec/lzw_bit_sink.h"
#include "core/codec/lzw_encoder.h"

namespace gifsmith::codec {
namespace {

using lzw::kMaxCodes;
using lzw::kMaxWidth;
// Strings a search may visit before it settles for the longest found.
constexpr size_t kSearchBudget = 256;
// The error a string carries (see the header): each pixel keeps 3/4 of the error carried into
// it, and a replacement may not take the carried error's squared length past this many times
// the per-pixel limit. Measured on the corpus animations: at 4 and 3/4 the flat graphics keep
// their edges while dithered and photographic areas lose almost nothing of their gain.
constexpr int kCarryFactor = 4;
constexpr int kCarryKeptShift = 2;  // carried -= carried / 4 per pixel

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
    parent_.resize(kMaxCodes, 0);
  }
}

void LossyLzwEncoder::appendImageData(const uint8_t* in, size_t count, std::span<const uint8_t> palette,
                                      std::optional<uint8_t> transparent, int lossy, std::vector<uint8_t>& out,
                                      std::vector<uint8_t>* decoded, const FreePixels* freePixels) {
  const uint8_t m = lzwMinCodeSize(in, count);
  ensureTable(m);
  const uint32_t clearCode = 1u << m;
  const uint32_t endCode = clearCode + 1;
  const uint32_t firstFree = clearCode + 2;
  const int limit = lossyMaxDistanceSquared(lossy);
  const int carryLimit = kCarryFactor * limit;

  // Colours as ints; -1 marks an index that is never replaced nor used as a replacement.
  std::array<std::array<int, 3>, 256> colour{};
  std::array<bool, 256> replaceable{};
  const size_t entries = palette.size() / 3;
  for (size_t i = 0; i < 256; ++i) {
    replaceable[i] = i < entries && !(transparent && *transparent == i);
    if (i < entries) colour[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
  }
  // Free pixels count only with a transparent index of the palette to write them by.
  const bool useFree = freePixels && transparent && *transparent < entries && freePixels->free.size() == count &&
                       freePixels->shown.size() == count;
  const uint8_t* const freeAt = useFree ? freePixels->free.data() : nullptr;
  const uint32_t* const shownAt = useFree ? freePixels->shown.data() : nullptr;
  const uint32_t seeThrough = useFree ? *transparent : 256;  // never an index when there are no free pixels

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
    uint16_t* const parent = parent_.data();
    size_t i = 0;
    for (;;) {
      // The longest string of the table that matches the pixels from i on, each pixel by its
      // own index or, where allowed, by one close enough: a depth-first search through the
      // table's strings, the exact extension tried first, within a budget of strings visited.
      uint32_t bestCode = in[i];
      size_t bestLength = 1;
      if (limit == 0) {
        for (size_t j = i + 1; j < count; ++j) {
          const uint32_t more = child[(bestCode << m) | in[j]];
          if (more == 0) break;
          bestCode = more;
          ++bestLength;
        }
      } else {
        stack_.clear();
        stack_.push_back({in[i], 1, false, {0, 0, 0}, 0});
        int bestCost = 0;
        // Only strings reached by a replacement count against the budget: the exact
        // continuation of a string is one step, and taken in full.
        size_t visits = 0;
        while (!stack_.empty()) {
          const Node node = stack_.back();
          stack_.pop_back();
          if (node.replaced && ++visits > kSearchBudget) break;
          // The longest string; of equally long ones the one of least squared error.
          if (node.length > bestLength || (node.length == bestLength && node.cost < bestCost)) {
            bestCode = node.code, bestLength = node.length, bestCost = node.cost;
          }
          const size_t at = i + node.length;
          if (at >= count) continue;
          const uint8_t x = in[at];
          const uint32_t exact = child[(node.code << m) | x];
          // The error carried into the next pixel, a quarter of it let go.
          const int cr = node.carried[0] - node.carried[0] / (1 << kCarryKeptShift),
                    cg = node.carried[1] - node.carried[1] / (1 << kCarryKeptShift),
                    cb = node.carried[2] - node.carried[2] / (1 << kCarryKeptShift);
          // A free pixel may be written either way. Written transparent, it stands for the
          // colour shown there, which an opaque replacement must keep within the bound; written
          // opaque, it may take the transparent index, which shows its colour exactly.
          const bool isFree = freeAt && freeAt[at];
          const bool freeSeeThrough = isFree && x == seeThrough;
          if (replaceable[x] || freeSeeThrough) {
            std::array<int, 3> own;
            if (freeSeeThrough) {
              const uint32_t v = shownAt[at];
              own = {static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF)};
            } else {
              own = colour[x];
            }
            for (uint32_t k = first[node.code]; k != 0; k = sibling[k]) {
              const uint8_t s = last[k];
              if (k == exact) continue;
              if (!replaceable[s]) {
                if (s == seeThrough && isFree) stack_.push_back({k, node.length + 1, true, {cr, cg, cb}, node.cost});
                continue;
              }
              const std::array<int, 3>& c = colour[s];
              const int er = c[0] - own[0], eg = c[1] - own[1], eb = c[2] - own[2];
              const int d = er * er + eg * eg + eb * eb;
              if (d > limit) continue;
              const int ar = cr + er, ag = cg + eg, ab = cb + eb;
              if (ar * ar + ag * ag + ab * ab > carryLimit) continue;
              stack_.push_back({k, node.length + 1, true, {ar, ag, ab}, node.cost + d});
            }
          }
          if (exact != 0) stack_.push_back({exact, node.length + 1, false, {cr, cg, cb}, node.cost});
        }
      }
      if (decoded) {
        uint32_t code = bestCode;
        for (size_t t = bestLength; t-- > 0;) {
          (*decoded)[i + t] = last[code];
          code = parent[code];
        }
      }
      sink.put(bestCode, width);
      i += bestLength;
      if (i >= count) break;
      const uint32_t next = in[i];
      if (nextFree < kMaxCodes) {
        const uint32_t slot = (bestCode << m) | next;
        child[slot] = static_cast<uint16_t>(nextFree);
        slotOf[nextFree] = slot;
        last[nextFree] = static_cast<uint8_t>(next);
        parent[nextFree] = static_cast<uint16_t>(bestCode);
        first[nextFree] = 0;
        sibling[nextFree] = first[bestCode];
        first[bestCode] = static_cast<uint16_t>(nextFree);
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
    }
    if (nextFree == growAt && width < kMaxWidth) ++width;
  }
  sink.put(endCode, width);
  forget();
  uint8_t* end = sink.finish();
  out.resize(static_cast<size_t>(end - out.data()));
}

}  // namespace gifsmith::codec
