#include "core/quantiser/palette_refinement.h"

#include <algorithm>
#include <optional>

#include "core/quantiser/chunk_runner.h"
#include "core/quantiser/neuquant.h"
#include "core/quantiser/palette_search.h"

namespace gifsmith::quantiser {

namespace {

// The pixels as a histogram: bins of 4 levels a side (6 bits per channel), each with its pixel
// count and channel sums. A pass then assigns each occupied bin, at the mean of its pixels,
// instead of each pixel: a photograph fills several times fewer bins than it has pixels, and
// the entries still move to the exact means of the pixels assigned to them.
struct Histogram {
  std::vector<uint8_t> means;     // RGBA mean colour of each occupied bin
  std::vector<uint32_t> weights;  // its pixel count
  std::vector<uint64_t> sums;     // its channel sums, 3 per bin
};

Histogram histogramOf(const uint8_t* rgba, size_t count) {
  constexpr uint32_t kBins = 1u << 18;
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> slot(kBins, kNone);
  Histogram h;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = rgba + 4 * i;
    const uint32_t bin = (uint32_t{p[0]} >> 2) << 12 | (uint32_t{p[1]} >> 2) << 6 | (uint32_t{p[2]} >> 2);
    uint32_t k = slot[bin];
    if (k == kNone) {
      k = slot[bin] = static_cast<uint32_t>(h.weights.size());
      h.weights.push_back(0);
      h.sums.insert(h.sums.end(), 3, 0);
    }
    ++h.weights[k];
    h.sums[3 * k] += p[0];
    h.sums[3 * k + 1] += p[1];
    h.sums[3 * k + 2] += p[2];
  }
  h.means.resize(4 * h.weights.size());
  for (size_t k = 0; k < h.weights.size(); ++k) {
    const uint64_t n = h.weights[k];
    for (size_t c = 0; c < 3; ++c) h.means[4 * k + c] = static_cast<uint8_t>((h.sums[3 * k + c] + n / 2) / n);
    h.means[4 * k + 3] = 255;
  }
  return h;
}

// Passes at the end that only settle the entries, without relocation.
constexpr int kSettlingPasses = 4;
// Entries relocated per pass.
constexpr size_t kMovesPerPass = 8;

// Bins a chunk of a pass holds when the pass is spread over threads; on one thread it is one
// chunk (partial sums cost their clearing and adding up). Every sum over the bins is of
// integers, combined chunk by chunk in order, and the worst bins are taken first-of-equals in
// bin order: any chunking, so any thread count, gives the same palette.
constexpr size_t kBinChunk = 512;
inline size_t binChunk(size_t bins, size_t threads) { return threads > 1 ? kBinChunk : std::max<size_t>(bins, 1); }
// Entries a chunk of the merge costs holds (each is scored against every entry).
constexpr size_t kEntryChunk = 32;

// a < c * b, exactly, for b > 0 (a product past 64 bits is larger than any a).
inline bool lessThanProduct(uint64_t a, uint64_t c, uint64_t b) {
#if defined(__GNUC__)
  uint64_t product;
  return __builtin_mul_overflow(c, b, &product) || a < product;
#else
  return c > UINT64_MAX / b || a < c * b;
#endif
}

void relocate(std::vector<uint8_t>& rgb, size_t entries, const std::vector<uint64_t>& members,
              const std::vector<uint64_t>& clusterError, const Histogram& h, const std::vector<uint8_t>& nearest,
              size_t threads) {
  std::vector<std::pair<uint64_t, uint32_t>> heavy(entries);
  for (size_t e = 0; e < entries; ++e) heavy[e] = {clusterError[e], static_cast<uint32_t>(e)};
  const size_t moves = std::min(kMovesPerPass, entries / 4);
  std::partial_sort(
      heavy.begin(), heavy.begin() + static_cast<std::ptrdiff_t>(moves), heavy.end(), [](const auto& a, const auto& b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
      });
  // Two jobs in one round of chunks (one hand-over to the pool, not two): the first chunks
  // give each entry the cost of merging it into its nearest other entry, n1 n2 / (n1 + n2)
  // times their squared distance (members as counted before the entries moved to their means;
  // close enough); the rest find, per chunk of bins, the worst-served bin of each heavy
  // cluster, the first of equally bad ones. The chunks of bins are then taken in order, so
  // the first bin still wins a tie.
  std::vector<std::pair<uint64_t, uint32_t>> mergeCost(entries);
  const size_t bins = h.weights.size();
  const size_t entryChunks = chunkCount(entries, kEntryChunk);
  const size_t binsPerChunk = binChunk(bins, threads);
  const size_t chunks = chunkCount(bins, binsPerChunk);
  std::vector<uint32_t> chunkTarget(chunks * moves, UINT32_MAX);
  std::vector<uint64_t> chunkError(chunks * moves, 0);
  forEachChunk(entryChunks + chunks, threads, [&](size_t job) {
    if (job < entryChunks) {
      for (size_t e = job * kEntryChunk; e < std::min(entries, (job + 1) * kEntryChunk); ++e) {
        uint64_t bestCost = UINT64_MAX;
        for (size_t f = 0; f < entries; ++f) {
          if (f == e) continue;
          const int dr = rgb[3 * e] - rgb[3 * f], dg = rgb[3 * e + 1] - rgb[3 * f + 1],
                    db = rgb[3 * e + 2] - rgb[3 * f + 2];
          const uint64_t d = uint64_t(dr * dr + dg * dg + db * db);
          const uint64_t n1 = members[e], n2 = members[f];
          if (n1 + n2 == 0) {
            bestCost = 0;
            continue;
          }
          // floor(a / b) < bestCost exactly when a < bestCost * b: the division, slow, is only
          // made for a new minimum (a product past 64 bits is larger than any a).
          const uint64_t a = d * n1 * n2, b = n1 + n2;
          if (lessThanProduct(a, bestCost, b)) bestCost = a / b;
        }
        mergeCost[e] = {bestCost, static_cast<uint32_t>(e)};
      }
      return;
    }
    const size_t chunk = job - entryChunks;
    uint32_t* target = chunkTarget.data() + chunk * moves;
    uint64_t* targetError = chunkError.data() + chunk * moves;
    for (size_t k = chunk * binsPerChunk; k < std::min(bins, (chunk + 1) * binsPerChunk); ++k) {
      for (size_t m = 0; m < moves; ++m) {
        if (nearest[k] != heavy[m].second) continue;
        const uint8_t* p = h.means.data() + 4 * k;
        const uint8_t* c = rgb.data() + 3 * size_t{heavy[m].second};
        const int dr = p[0] - c[0], dg = p[1] - c[1], db = p[2] - c[2];
        const uint64_t e = uint64_t(dr * dr + dg * dg + db * db) * h.weights[k];
        if (e > targetError[m]) targetError[m] = e, target[m] = static_cast<uint32_t>(k);
      }
    }
  });
  std::partial_sort(mergeCost.begin(), mergeCost.begin() + static_cast<std::ptrdiff_t>(moves), mergeCost.end());
  std::vector<uint32_t> target(moves, UINT32_MAX);
  std::vector<uint64_t> targetError(moves, 0);
  for (size_t chunk = 0; chunk < chunks; ++chunk) {
    for (size_t m = 0; m < moves; ++m) {
      const size_t i = chunk * moves + m;
      if (chunkError[i] > targetError[m]) targetError[m] = chunkError[i], target[m] = chunkTarget[i];
    }
  }
  for (size_t m = 0; m < moves; ++m) {
    const uint32_t from = mergeCost[m].second;
    if (target[m] == UINT32_MAX || mergeCost[m].first >= heavy[m].first / 2) continue;
    bool isHeavy = false;
    for (size_t j = 0; j < moves; ++j) isHeavy |= heavy[j].second == from;
    if (isHeavy) continue;
    std::copy_n(h.means.data() + 4 * size_t{target[m]}, 3, rgb.begin() + static_cast<std::ptrdiff_t>(3 * from));
  }
}

void lloyd(std::vector<uint8_t>& rgb, size_t entries, const Histogram& h, int passes, int settlingPasses,
           size_t threads);

}  // namespace

void refinePalette(std::vector<uint8_t>& rgb, const uint8_t* rgba, size_t count, int passes, size_t threads) {
  const size_t entries = std::min<size_t>(rgb.size() / 3, PaletteSearch::kMaxColours);
  if (entries == 0 || count == 0 || passes <= 0) return;
  if (count < kMinPixelsForThreads) threads = 1;
  lloyd(rgb, entries, histogramOf(rgba, count), passes, kSettlingPasses, threads);
}

namespace {

// One pass's assignment of the bins to their nearest entries, with what each entry gathered:
// per entry the channel sums and the pixel count of its bins and the squared error they carry
// (bins at their means), and the total error. Run in chunks of bins, each into its own partial
// sums, added up in chunk order.
struct Assignment {
  std::vector<uint64_t> sums;          // 3 per entry
  std::vector<uint64_t> members;       // per entry
  std::vector<uint64_t> clusterError;  // per entry
  uint64_t error = 0;
};

void assign(const std::vector<uint8_t>& rgb, size_t entries, const Histogram& h, std::vector<uint8_t>& nearest,
            std::vector<uint64_t>& partials, Assignment& a, size_t threads) {
  const size_t bins = h.weights.size();
  const size_t binsPerChunk = binChunk(bins, threads);
  const size_t chunks = chunkCount(bins, binsPerChunk);
  // Per chunk: 3 sums, the count and the error of each entry, then the chunk's total error.
  const size_t stride = 5 * entries + 1;
  partials.assign(chunks * stride, 0);
  const PaletteSearch search({rgb.data(), 3 * entries}, true);
  forEachChunk(chunks, threads, [&](size_t chunk) {
    const size_t first = chunk * binsPerChunk;
    const size_t last = std::min(bins, first + binsPerChunk);
    // `nearest` still holds the previous pass's answers: most bins keep theirs, provably.
    search.mapFromGuesses(h.means.data() + 4 * first, last - first, nearest.data() + first);
    uint64_t* sums = partials.data() + chunk * stride;
    uint64_t* members = sums + 3 * entries;
    uint64_t* clusterError = members + entries;
    uint64_t error = 0;
    for (size_t k = first; k < last; ++k) {
      const size_t e = nearest[k];
      sums[3 * e] += h.sums[3 * k];
      sums[3 * e + 1] += h.sums[3 * k + 1];
      sums[3 * e + 2] += h.sums[3 * k + 2];
      members[e] += h.weights[k];
      const uint8_t* p = h.means.data() + 4 * k;
      const uint8_t* c = rgb.data() + 3 * e;
      const int dr = p[0] - c[0], dg = p[1] - c[1], db = p[2] - c[2];
      const uint64_t d = uint64_t(dr * dr + dg * dg + db * db) * h.weights[k];
      clusterError[e] += d;
      error += d;
    }
    clusterError[entries] = error;
  });
  a.sums.assign(3 * entries, 0);
  a.members.assign(entries, 0);
  a.clusterError.assign(entries, 0);
  a.error = 0;
  for (size_t chunk = 0; chunk < chunks; ++chunk) {
    const uint64_t* part = partials.data() + chunk * stride;
    for (size_t i = 0; i < 3 * entries; ++i) a.sums[i] += part[i];
    for (size_t e = 0; e < entries; ++e) {
      a.members[e] += part[3 * entries + e];
      a.clusterError[e] += part[4 * entries + e];
    }
    a.error += part[5 * entries];
  }
}

void lloyd(std::vector<uint8_t>& rgb, size_t entries, const Histogram& h, int passes, int settlingPasses,
           size_t threads) {
  const size_t bins = h.weights.size();
  std::vector<uint8_t> nearest(bins);
  std::vector<uint64_t> partials;
  Assignment a;
  // Bins ordered by the error they carry, for re-seeding unused entries.
  std::vector<std::pair<uint64_t, uint32_t>> worst;
  std::vector<uint8_t> best;
  uint64_t bestError = UINT64_MAX;
  for (int pass = 0; pass < passes; ++pass) {
    // The squared error of this assignment is taken before unused entries are re-seeded: no
    // bin is assigned to an unused entry, so moving one changes none of it. The best palette
    // seen is the one returned, so that a relocation that did not pay off costs nothing.
    assign(rgb, entries, h, nearest, partials, a, threads);
    const std::vector<uint64_t>& members = a.members;
    size_t unused = 0;
    for (size_t e = 0; e < entries; ++e) unused += members[e] == 0;
    if (unused == 0 && a.error < bestError) {
      bestError = a.error;
      best = rgb;
    }
    if (unused > 0) {
      worst.clear();
      worst.reserve(bins);
      for (size_t k = 0; k < bins; ++k) {
        const uint8_t* p = h.means.data() + 4 * k;
        const uint8_t* c = rgb.data() + 3 * size_t{nearest[k]};
        const int dr = p[0] - c[0], dg = p[1] - c[1], db = p[2] - c[2];
        worst.emplace_back(uint64_t(dr * dr + dg * dg + db * db) * h.weights[k], static_cast<uint32_t>(k));
      }
      const size_t take = std::min(unused, worst.size());
      std::partial_sort(worst.begin(),
                        worst.begin() + static_cast<std::ptrdiff_t>(take),
                        worst.end(),
                        [](const auto& x, const auto& y) {
                          return x.first > y.first || (x.first == y.first && x.second < y.second);
                        });
      size_t next = 0;
      for (size_t e = 0; e < entries && next < take; ++e) {
        if (members[e] != 0) continue;
        if (worst[next].first == 0) break;  // every bin is matched exactly already
        const uint8_t* p = h.means.data() + 4 * size_t{worst[next++].second};
        std::copy_n(p, 3, rgb.begin() + static_cast<std::ptrdiff_t>(3 * e));
      }
    }
    bool moved = unused > 0;
    for (size_t e = 0; e < entries; ++e) {
      const uint64_t n = members[e];
      if (n == 0) continue;
      for (size_t c = 0; c < 3; ++c) {
        const uint8_t mean = static_cast<uint8_t>((a.sums[3 * e + c] + n / 2) / n);
        moved |= rgb[3 * e + c] != mean;
        rgb[3 * e + c] = mean;
      }
    }
    // Lloyd passes only reach a local minimum: in the early passes a few entries that cost
    // least to merge into their nearest neighbour (few pixels, close by) are moved to split
    // the clusters that carry the most error, at their worst-served bin.
    if (pass < passes - settlingPasses && unused == 0 && entries > 2) {
      relocate(rgb, entries, members, a.clusterError, h, nearest, threads);
      moved = true;
    }
    if (!moved) break;
  }
  if (!best.empty()) {
    // The palette as it stands was not scored yet: score it once more against the best.
    assign(rgb, entries, h, nearest, partials, a, threads);
    if (bestError < a.error) rgb = best;
  }
}

}  // namespace

std::vector<uint8_t> buildPalette(const uint8_t* rgba, size_t count, uint32_t colours, int speed, bool refine,
                                  size_t threads) {
  colours = std::clamp<uint32_t>(colours, 1, PaletteSearch::kMaxColours);
  refine = refine && count > 0;
  // Faster speeds refine over a thinner sample and fewer passes; the sample is every k-th
  // pixel, which on a picture is an even spread.
  const int passes = speed <= 3 ? 24 : speed <= 10 ? 12 : 6;
  const size_t stride = speed <= 10 ? 1 : 2;
  std::vector<uint8_t> sample;
  if (refine && stride > 1) {
    sample.reserve(4 * (count / stride + 1));
    for (size_t i = 0; i < count; i += stride) sample.insert(sample.end(), rgba + 4 * i, rgba + 4 * i + 4);
  }
  const uint8_t* refined = stride > 1 ? sample.data() : rgba;
  const size_t refinedCount = stride > 1 ? sample.size() / 4 : count;
  if (refinedCount < kMinPixelsForThreads) threads = 1;
  // The histogram does not depend on the palette: it is built on a second thread while the
  // network learns, which nothing else can share.
  std::optional<NeuQuant> network;
  Histogram h;
  forEachChunk(refine ? 2 : 1, threads, [&](size_t job) {
    if (job == 0) {
      network.emplace(rgba, count, speed, colours);
    } else {
      h = histogramOf(refined, refinedCount);
    }
  });
  std::vector<uint8_t> rgb(3 * size_t{colours});
  const uint8_t* map = network->colourMap();
  for (size_t i = 0; i < colours; ++i) std::copy_n(map + 4 * i, 3, rgb.begin() + static_cast<std::ptrdiff_t>(3 * i));
  if (refine) lloyd(rgb, colours, h, passes, kSettlingPasses, threads);
  return rgb;
}

}  // namespace gifsmith::quantiser
