#pragma once
// Keeps the pool's workers awake for a short while after a parallel step, so
// that a step that follows soon finds them ready instead of waking them one
// after another (tens of microseconds each on a busy machine).

#include <chrono>
#include <string_view>

namespace vesk::parallel {

// Used when VESK_POOL_SPIN_US does not say otherwise.
inline constexpr std::chrono::microseconds kDefaultWarmSpin{500};

// Has every worker of the pool spin, ready for new work, until `spin` has
// passed or the next fork-join or parallel loop starts, whichever is first.
// Returns at once; does nothing for a zero spin or before the pool exists.
void keep_warm(std::chrono::microseconds spin);

// The spin that queries keep the workers warm for: VESK_POOL_SPIN_US
// microseconds (0 turns it off) when that variable is set to a number, else
// kDefaultWarmSpin. Read once per process.
std::chrono::microseconds warm_spin();

namespace detail {

// The spin a setting of VESK_POOL_SPIN_US asks for: a whole number of
// microseconds (at most one second); anything else gives kDefaultWarmSpin.
std::chrono::microseconds spin_from_setting(const char* setting);

}  // namespace detail
}  // namespace vesk::parallel
