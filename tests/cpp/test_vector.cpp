/*
 * Checks the vector dot products on each SIMD target that for_each_target runs its body on.
 * simd_dot's wide result is compared with a long double reference sum, and dot_product's float
 * result must lie within half an f32 rounding step of that sum. Separate tests cover empty and
 * mismatched inputs, cancellation of large terms, the negative-zero fallback and non-finite
 * values.
 */
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "simd_targets.hpp"
#include "utils/vector.hpp"

namespace vesk::vector {
namespace {

std::vector<float> random_vector(std::mt19937& rng, std::size_t n) {
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(rng);
  return v;
}

// Sums in long double, taking the length from `a` alone, so callers pass vectors of equal length.
long double reference_dot(const std::vector<float>& a, const std::vector<float>& b) {
  long double sum = 0.0L;
  for (std::size_t i = 0; i < a.size(); ++i) sum += static_cast<long double>(a[i]) * b[i];
  return sum;
}

// Distance from `value` to the next f32 away from zero: the rounding step at that size.
double f32_step(long double value) {
  const float f = std::fabs(static_cast<float>(value));
  return static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity()) - f);
}

using vesk::simd_test::for_each_target;

class DotProductLength : public ::testing::TestWithParam<std::size_t> {};

// The seed is the length plus one, so each length gets its own repeatable inputs. Half a step is
// the most a correct rounding of the exact sum can be off, and 1e-12 absorbs the error of the
// reference itself.
TEST_P(DotProductLength, MatchesExactSumUpToF32Rounding) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()) + 1);
  for (int trial = 0; trial < 20; ++trial) {
    const auto a = random_vector(rng, GetParam());
    const auto b = random_vector(rng, GetParam());
    const long double exact = reference_dot(a, b);
    for_each_target([&] {
      const auto wide = simd_dot(a, b);
      ASSERT_TRUE(wide.has_value());
      EXPECT_NEAR(static_cast<double>(*wide), static_cast<double>(exact), 1e-12);
      const float narrowed = dot_product(a, b);
      EXPECT_LE(std::fabs(static_cast<long double>(narrowed) - exact), f32_step(exact) / 2 + 1e-12)
          << "narrowed " << narrowed << " exact " << static_cast<double>(exact);
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, DotProductLength,
                         ::testing::Values(0, 1, 3, 7, 8, 15, 16, 17, 31, 33, 384, 1000));

// In f32, 1e8 + 1 rounds back to 1e8, since the spacing there is 8, and a running sum would end at
// 0. The expected result is 1.
TEST(DotProduct, CancellationKeepsSmallTerms) {
  // A running f32 sum loses the 1 next to 1e8; the wide accumulation does not.
  std::vector<float> a(40, 0.0f);
  std::vector<float> b(40, 1.0f);
  a[0] = 1e8f;
  a[17] = 1.0f;
  a[39] = -1e8f;
  for_each_target([&] { EXPECT_EQ(dot_product(a, b), 1.0f); });
}

TEST(DotProduct, EmptyVectorsGiveZero) {
  EXPECT_EQ(simd_dot({}, {}), 0.0);
  EXPECT_EQ(dot_product({}, {}), 0.0f);
}

TEST(DotProduct, DifferentLengthsGiveNoWideResult) {
  const std::vector<float> a{1.0f, 2.0f, 3.0f};
  const std::vector<float> b{1.0f, 2.0f};
  EXPECT_FALSE(simd_dot(a, b).has_value());
  EXPECT_FALSE(simd_dot(b, a).has_value());
  EXPECT_FALSE(simd_dot(a, {}).has_value());
}

// With lengths that differ, dot_product returns -0.0: it compares equal to 0.0 but has its sign
// bit set.
TEST(DotProduct, FallbackSumStartsFromNegativeZero) {
  const std::vector<float> a{1.0f};
  const float fallback = dot_product(a, {});
  EXPECT_EQ(fallback, 0.0f);
  EXPECT_TRUE(std::signbit(fallback));
}

// inf·1 + 1·1 stays inf, while inf·0 gives NaN, and both must come through unchanged.
TEST(DotProduct, NonFiniteInputsPropagate) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(dot_product(std::vector<float>{inf, 1.0f}, std::vector<float>{1.0f, 1.0f}), inf);
  EXPECT_TRUE(std::isnan(dot_product(std::vector<float>{inf, 1.0f}, std::vector<float>{0.0f, 1.0f})));
}

}  // namespace
}  // namespace vesk::vector
