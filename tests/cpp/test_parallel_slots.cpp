#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "parallel/pool.hpp"

namespace vesk::parallel {
namespace {

// Per-slot state is only safe without locks if every slot is in range and
// never held by two bodies at once; a busy flag per slot catches an overlap.
TEST(ParallelForSlots, SlotsInRangeNeverShared) {
  const std::size_t slots = thread_slots();
  ASSERT_GE(slots, 1u);
  std::vector<std::atomic<int>> busy(slots);
  std::vector<std::atomic<int>> visits(50'000);
  std::atomic<bool> overlap{false};
  std::atomic<bool> out_of_range{false};
  parallel_for_slots(visits.size(), [&](std::size_t begin, std::size_t end, std::size_t slot) {
    if (slot >= slots) {
      out_of_range = true;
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
  EXPECT_FALSE(out_of_range);
  EXPECT_FALSE(overlap);
  for (std::size_t i = 0; i < visits.size(); ++i) ASSERT_EQ(visits[i].load(), 1) << i;
}

TEST(ParallelForSlots, NothingToDoCallsNothing) {
  bool called = false;
  parallel_for_slots(0, [&](std::size_t, std::size_t, std::size_t) { called = true; });
  EXPECT_FALSE(called);
}

TEST(EnsureCreated, LeavesThePoolCreated) {
  ensure_created();
  EXPECT_TRUE(pool_created());
}

}  // namespace
}  // namespace vesk::parallel
