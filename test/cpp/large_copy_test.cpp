// copyLargeBytes against memcpy: sizes below, at and above the size from which the copy is split
// over the pool, ends that fall inside a slice, and thread counts from one to more than there
// are slices. The bytes just outside the destination must stay as they were (a slice running
// past the end, or starting one slice too late, shows there). Callers on several threads at
// once share the pool without taking each other's slices.
#include <gtest/gtest.h>

#include <cstring>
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
