// splitLargeWrite: every item given to exactly one call, no call's items reaching past a 2 MiB
// boundary of the output's address after the one its first item starts in (what keeps two
// threads from faulting pages of the same page table), and enough slices for every thread to get
// two (down to 256 KiB slices), for item sizes that do and do not divide the boundaries and
// starts that are not aligned. copyLargeBytes against memcpy: sizes below, at and above the size
// from which the copy is split over the pool, ends that fall inside a slice, and thread counts from one to more than
// there are slices. The bytes just outside the destination must stay as they were (a slice running past the end, or
// starting one slice too late, shows there). Callers on several threads at once share the pool without taking each
// other's slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/large_copy.h"
#include "synthetic_images.h"

namespace gifsmith {
namespace {

using gifsmith::testing::Lcg;

TEST(LargeCopy, CopiesEveryByteAndNothingBeyondForEverySizeAndThreadCount) {
  constexpr size_t kGuard = 64;
  constexpr uint8_t kGuardByte = 0xA5;
  const size_t sizes[] = {
      0, 1, 4095, kHandOffBytes - 1, kHandOffBytes, kHandOffBytes + 1, kHandOffBytes + 12345, 3 * kHandOffBytes + 777};
  const size_t threadCounts[] = {0, 1, 2, 3, 8, 100};
  Lcg rng(3);
  // One byte more than the largest size: the copies read from its second byte on.
  std::vector<uint8_t> source(3 * kHandOffBytes + 777 + 1);
  for (uint8_t& b : source) b = rng.byte();
  for (size_t size : sizes) {
    for (size_t threads : threadCounts) {
      SCOPED_TRACE("size " + std::to_string(size) + ", threads " + std::to_string(threads));
      std::vector<uint8_t> target(size + 2 * kGuard, kGuardByte);
      // Misaligned on purpose: the slices must not depend on where the destination starts.
      copyLargeBytes(target.data() + kGuard, source.data() + 1, size, threads);
      ASSERT_EQ(std::memcmp(target.data() + kGuard, source.data() + 1, size), 0);
      for (size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(target[i], kGuardByte) << "before the destination, byte " << i;
        ASSERT_EQ(target[kGuard + size + i], kGuardByte) << "after the destination, byte " << i;
      }
    }
  }
}

TEST(LargeCopy, SplitWriteGivesEveryItemOnceInSlicesWithinTwoMegabyteBlocks) {
  constexpr uintptr_t kBlock = uintptr_t{2} << 20;
  struct Case {
    size_t count;
    size_t itemBytes;
    uintptr_t offset;  // of the output from a block boundary
  };
  const Case cases[] = {
      {0, 4, 0},                          // nothing: no call
      {1000, 4, 12},                      // below the hand-off size: one call
      {kHandOffBytes / 4, 4, 0},          // from the hand-off size on, block by block
      {3 * kHandOffBytes / 4 + 1, 4, 2},  // items across the boundaries
      {kHandOffBytes / 3 + 5, 3, 7},      // items that do not divide a block
      {kHandOffBytes + 9, 1, kBlock - 1},
      {6 * kHandOffBytes, 4, 4096},  // large enough for whole blocks with eight threads
  };
  for (const Case& c : cases) {
    for (size_t threads : {size_t{1}, size_t{3}, size_t{8}}) {
      SCOPED_TRACE("count " + std::to_string(c.count) + " x " + std::to_string(c.itemBytes) + ", offset " +
                   std::to_string(c.offset) + ", threads " + std::to_string(threads));
      // The output is never written: only its address places the slices.
      const uintptr_t out = 64 * kBlock + c.offset;
      std::vector<uint8_t> seen(c.count, 0);
      std::mutex lock;
      size_t calls = 0;
      bool crossed = false;
      splitLargeWrite(
          reinterpret_cast<void*>(out),
          c.count,
          c.itemBytes,
          [&](size_t begin, size_t end) {
            std::lock_guard<std::mutex> hold(lock);
            ++calls;
            const uintptr_t firstBlock = (out + begin * c.itemBytes) / kBlock;
            const uintptr_t lastBlock = (out + (end - 1) * c.itemBytes) / kBlock;
            const bool whole = c.count * c.itemBytes < kHandOffBytes || threads == 1;
            if (!whole && lastBlock != firstBlock) crossed = true;
            for (size_t i = begin; i < end; ++i) ++seen[i];
          },
          threads);
      EXPECT_FALSE(crossed) << "a slice started in one block and reached into the next";
      for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i], 1) << "item " << i;
      // Once split, at least one call per block the output touches (more where the slices are
      // smaller, so that each thread gets two); a single one below the hand-off size.
      const bool split = c.count * c.itemBytes >= kHandOffBytes && threads > 1;
      const size_t blocks = c.count == 0 ? 0 : (out + c.count * c.itemBytes - 1) / kBlock - out / kBlock + 1;
      if (split) {
        EXPECT_GE(calls, blocks);
        EXPECT_GE(calls, std::min<size_t>(2 * threads, c.count * c.itemBytes / (kBlock / 8)));
      } else {
        EXPECT_EQ(calls, c.count == 0 ? 0u : 1u);
      }
    }
  }
}

TEST(LargeCopy, CopiesMadeFromSeveralThreadsAtOnceDoNotMixTheirSlices) {
  constexpr size_t kSize = 2 * kHandOffBytes + 4321;
  std::vector<std::vector<uint8_t>> sources(4, std::vector<uint8_t>(kSize));
  for (size_t k = 0; k < sources.size(); ++k) {
    Lcg rng(static_cast<uint32_t>(k + 10));
    for (uint8_t& b : sources[k]) b = rng.byte();
  }
  std::vector<std::vector<uint8_t>> targets(sources.size(), std::vector<uint8_t>(kSize));
  std::vector<std::thread> callers;
  for (size_t k = 0; k < sources.size(); ++k) {
    callers.emplace_back([&, k] {
      for (int round = 0; round < 3; ++round) copyLargeBytes(targets[k].data(), sources[k].data(), kSize, 4);
    });
  }
  for (std::thread& t : callers) t.join();
  for (size_t k = 0; k < sources.size(); ++k) EXPECT_EQ(targets[k], sources[k]) << "caller " << k;
}

}  // namespace
}  // namespace gifsmith
