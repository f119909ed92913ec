// HeldBytes in each of its states (a block of its own, store memory, a vector): what it reads
// as, what a copy, a move and a vector edit leave behind, and the bytes it counts as its own.
#include "core/common/byte_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace gifsmith {
namespace {

// A store that hands out one fixed array and remembers how often it was asked.
class FixedStore final : public ByteStore {
 public:
  uint8_t* allocate(size_t size, PageAdvice) override {
    ++calls;
    return size <= sizeof(room) ? room : nullptr;
  }
  uint8_t room[64] = {};
  int calls = 0;
};

HeldBytes filled(size_t size, Storage storage, uint8_t first) {
  HeldBytes held;
  uint8_t* p = held.allocate(size, storage);
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(first + i);
  return held;
}

std::vector<uint8_t> run(size_t size, uint8_t first) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

TEST(HeldBytes, EachStateReadsAsTheBytesWritten) {
  FixedStore store;
  const HeldBytes block = filled(48, Storage{}, 1);            // no store: a block of its own
  const HeldBytes stored = filled(48, Storage{&store}, 2);     // the store's memory
  const HeldBytes declined = filled(100, Storage{&store}, 3);  // too large for it: a block again
  EXPECT_EQ(block, run(48, 1));
  EXPECT_EQ(stored, run(48, 2));
  EXPECT_EQ(stored.data(), store.room);
  EXPECT_EQ(declined, run(100, 3));
  EXPECT_NE(declined.data(), store.room);
  EXPECT_EQ(store.calls, 2);
  // Own bytes are counted, store memory is not.
  EXPECT_EQ(block.ownedBytes(), 48u);
  EXPECT_EQ(declined.ownedBytes(), 100u);
  EXPECT_EQ(stored.ownedBytes(), 0u);
}

TEST(HeldBytes, CopiesAndMovesOfABlock) {
  HeldBytes original = filled(32, Storage{}, 7);
  HeldBytes copy = original;
  copy[0] = 99;  // a copy has bytes of its own
  EXPECT_EQ(original, run(32, 7));

  HeldBytes moved = std::move(original);
  EXPECT_EQ(moved, run(32, 7));
  // The moved-from object reads as empty rather than as a view of the block it gave away.
  EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): its state after a move is the point
  EXPECT_EQ(original.ownedBytes(), 0u);

  HeldBytes assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned, run(32, 7));
  EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(HeldBytes, EditsAndReplacementsOfABlock) {
  HeldBytes held = filled(16, Storage{}, 0);
  held.push_back(200);  // taken into a vector first, contents kept
  std::vector<uint8_t> want = run(16, 0);
  want.push_back(200);
  EXPECT_EQ(held, want);

  held = filled(8, Storage{}, 50);
  held = std::vector<uint8_t>{1, 2, 3};  // a vector replaces the block
  EXPECT_EQ(held, (std::vector<uint8_t>{1, 2, 3}));

  EXPECT_NE(held.allocate(0, Storage{}), nullptr);  // nothing to hold, still a valid pointer
  EXPECT_TRUE(held.empty());
}

}  // namespace
}  // namespace gifsmith
