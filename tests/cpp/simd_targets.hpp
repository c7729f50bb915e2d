#pragma once
// Runs a check once per SIMD target that this CPU supports and the kernels
// were built for.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>

namespace vesk::simd_test {

template <class Check>
void for_each_target(Check check) {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    check();
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace vesk::simd_test
