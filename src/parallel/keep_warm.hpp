#pragma once
// Keeps the pool's workers awake for a short while after a parallel step, so
// that a step that follows soon finds them ready: oneTBB puts idle workers to
// sleep after 50-100 us, and waking them for the next step costs about 80 us
// on the 8-core machine of bench/micro_gap.cpp.

#include <chrono>

namespace vesk::parallel {

// Used when VESK_POOL_SPIN_US does not say otherwise: covers a caller that
// does up to half a millisecond of its own work between two queries, for at
// most (workers x 0.5 ms) of processor time after the last one.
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
