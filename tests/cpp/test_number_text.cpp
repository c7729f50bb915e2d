/*
 * Checks that filter_operand_text writes a double in plain decimal with no exponent, and that the
 * text reads back as the same double. Signed zero becomes "0". Both NaN signs become "NaN".
 * Integral values lose their fraction, and the smallest subnormal is written out in full. The
 * tests check only the returned text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "utils/number_text.hpp"

namespace vesk::number_text {
namespace {

// One row of the table: the input double and the exact text expected for it.
struct Case {
  double value;
  std::string text;
};

class FilterOperandText : public ::testing::TestWithParam<Case> {};

TEST_P(FilterOperandText, MatchesTheOperandRule) {
  EXPECT_EQ(filter_operand_text(GetParam().value), GetParam().text);
}

// 9007199254740993.0 cannot be held exactly, so the literal itself becomes 2^53 and the text is
// "9007199254740992". Likewise 4611686018427387904.5 rounds to 2^62 before the call. 5e-324 gives
// "0.", then 323 zeros, then "5".
INSTANTIATE_TEST_SUITE_P(
    NumberText, FilterOperandText,
    ::testing::Values(Case{5.0, "5"}, Case{3.0, "3"}, Case{-3.0, "-3"}, Case{-0.0, "0"}, Case{1.0, "1"},
                      Case{2.5, "2.5"}, Case{0.1, "0.1"}, Case{-0.25, "-0.25"}, Case{1e-7, "0.0000001"},
                      Case{123.456, "123.456"}, Case{1.5e-5, "0.000015"},
                      Case{9007199254740993.0, "9007199254740992"},
                      // 2^63 - 1 rounds to 2^63, which is written as a float text.
                      Case{9223372036854775807.0, "9223372036854776000"},
                      Case{-9223372036854775808.0, "-9223372036854776000"},
                      Case{1e23, "100000000000000000000000"}, Case{4611686018427387904.5, "4611686018427387904"},
                      Case{std::numeric_limits<double>::infinity(), "inf"},
                      Case{-std::numeric_limits<double>::infinity(), "-inf"},
                      Case{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                      Case{-std::numeric_limits<double>::quiet_NaN(), "NaN"},
                      Case{5e-324, "0." + std::string(323, '0') + "5"}));

// 1e300 is checked as a "1" followed by exactly 300 zeros, with no exponent form.
TEST(NumberText, LargeMagnitudesAreWrittenOutWithTrailingZeros) {
  const std::string text = filter_operand_text(1e300);
  EXPECT_EQ(text, "1" + std::string(300, '0'));
}

// The printed text must carry enough digits that strtod returns the identical double, for example
// for repeating fractions like 1/3 and for the tiny negative value.
TEST(NumberText, TextReadsBackAsTheSameDouble) {
  for (double value : {0.1, 1.0 / 3.0, 2.0 / 3.0e-10, 12345.678901234567, -9.87654321e-12, 3.0e18 + 0.5}) {
    EXPECT_EQ(std::strtod(filter_operand_text(value).c_str(), nullptr), value) << value;
  }
}

}  // namespace
}  // namespace vesk::number_text
