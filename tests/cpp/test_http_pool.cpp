// The pool of idle curl handles: reuse and closing after the idle limit.

#include <gtest/gtest.h>

#include <thread>

#include "http/pool.hpp"

namespace vesk::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(HttpPool, IdleHandlesAreReusedThenClosedAfterTheLimit) {
  constexpr auto kLimit = 300ms;
  HandlePool pool(kLimit);
  auto first = pool.acquire();
  auto second = pool.acquire();
  ASSERT_TRUE(first && second);
  CurlHandle* last_released = second.get();
  auto released_at = Clock::now();
  pool.release(std::move(first));
  pool.release(std::move(second));

  auto idle = pool.idle_count();
  auto again = pool.acquire();
  if (Clock::now() - released_at < kLimit) {  // a slow machine may already be past the limit
    EXPECT_EQ(idle, 2u);
    EXPECT_EQ(again.get(), last_released) << "the most recently used handle comes back first";
  }
  pool.release(std::move(again));

  // Closed by the pool's own thread, with no further request to prompt it.
  auto deadline = Clock::now() + 20s;
  while (pool.idle_count() != 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.idle_count(), 0u);
}

TEST(HttpPool, DroppingThePoolDoesNotWaitForTheIdleLimit) {
  auto started = Clock::now();
  {
    HandlePool pool;  // the default limit of 90 s
    auto handle = pool.acquire();
    ASSERT_TRUE(handle);
    pool.release(std::move(handle));
    EXPECT_EQ(pool.idle_count(), 1u);
  }
  EXPECT_LT(Clock::now() - started, kIdleConnectionLimit);
}

}  // namespace
}  // namespace vesk::http
