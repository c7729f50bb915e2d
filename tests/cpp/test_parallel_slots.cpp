#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "parallel/pool.hpp"

namespace vesk::parallel {
namespace {

// Per-slot state is only safe without locks if every slot is in range and
// never held by two bodies at once; a busy flag per slot catches an overlap.
TEST(ParallelForSlots, SlotsInRangeNeverSharedAndPiecesWithinTheGrain) {
  const std::size_t slots = thread_slots();
  ASSERT_GE(slots, 1u);
  std::vector<std::atomic<int>> busy(slots);
  std::vector<std::atomic<int>> visits(50'000);
  std::atomic<bool> overlap{false};
  std::atomic<bool> bad_piece{false};
  parallel_for_slots(visits.size(), 64, [&](std::size_t begin, std::size_t end, std::size_t slot) {
    if (end - begin > 64) bad_piece = true;
    if (slot >= slots) {
      bad_piece = true;
      return;
    }
    if (busy[slot].exchange(1) != 0) overlap = true;
    for (std::size_t i = begin; i < end; ++i) {
      ++visits[i];
      volatile std::uint64_t spin = 0;
      for (int k = 0; k < 50; ++k) spin = spin + static_cast<std::uint64_t>(k);
    }
    busy[slot] = 0;
  });
  EXPECT_FALSE(bad_piece);
  EXPECT_FALSE(overlap);
  for (std::size_t i = 0; i < visits.size(); ++i) ASSERT_EQ(visits[i].load(), 1) << i;
}

TEST(ParallelForSlots, NothingToDoCallsNothing) {
  bool called = false;
  parallel_for_slots(0, 1, [&](std::size_t, std::size_t, std::size_t) { called = true; });
  EXPECT_FALSE(called);
}

TEST(EnsureCreated, LeavesThePoolCreated) {
  ensure_created();
  EXPECT_TRUE(pool_created());
}

}  // namespace
}  // namespace vesk::parallel
