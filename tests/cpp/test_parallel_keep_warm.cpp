#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "parallel/keep_warm.hpp"
#include "parallel/pool.hpp"

namespace vesk::parallel {
namespace {

using std::chrono::microseconds;

struct SettingCase {
  const char* setting;  // nullptr: the variable is not set
  microseconds expected;
};

class SpinSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SpinSetting, WholeMicrosecondsUpToOneSecondElseTheDefault) {
  EXPECT_EQ(detail::spin_from_setting(GetParam().setting), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpinSetting,
    ::testing::Values(SettingCase{nullptr, kDefaultWarmSpin}, SettingCase{"0", microseconds(0)},
                      SettingCase{"250", microseconds(250)}, SettingCase{"1000000", microseconds(1'000'000)},
                      SettingCase{"1000001", kDefaultWarmSpin}, SettingCase{"", kDefaultWarmSpin},
                      SettingCase{"-5", kDefaultWarmSpin}, SettingCase{"12us", kDefaultWarmSpin},
                      SettingCase{" 12", kDefaultWarmSpin}, SettingCase{"99999999999999999999", kDefaultWarmSpin}));

// Workers spinning for a long time must neither hold up the caller nor keep
// the next parallel step from using them: every piece here waits (bounded)
// until a second thread has joined in, which only a worker can do.
TEST(KeepWarm, ReturnsAtOnceAndTheNextStepGetsTheWorkers) {
  if (thread_slots() < 2) GTEST_SKIP() << "one thread: no worker to keep warm";
  ensure_created();
  const auto started = std::chrono::steady_clock::now();
  keep_warm(std::chrono::seconds(30));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  std::atomic<int> first_slot{-1};
  std::atomic<bool> second_thread{false};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  parallel_for_slots(thread_slots() * 4, 1, [&](std::size_t, std::size_t, std::size_t slot) {
    int expected = -1;
    if (!first_slot.compare_exchange_strong(expected, static_cast<int>(slot)) && expected != static_cast<int>(slot))
      second_thread = true;
    while (!second_thread && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  });
  EXPECT_TRUE(second_thread);
}

}  // namespace
}  // namespace vesk::parallel
