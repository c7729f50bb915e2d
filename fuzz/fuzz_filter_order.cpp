// Filter conditions on metadata texts. The order operators agree with each
// other and with their swapped forms, and order transitively among numbers
// and among texts; equality, set membership and field lookup agree with
// their definitions; a number the filter reads is the one strtod reads; a
// point is near itself exactly when the radius is not negative.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "models/filter.hpp"
#include "support.hpp"

namespace vesk::fuzz {
namespace {

using models::FilterCondition;

// Texts at the edges of the number rule: signed zeros, NaN and infinity spellings, exponents that
// overflow or underflow a double, half-finished forms, spaces before or after, a comma, a hex
// prefix, a multibyte sequence and a lone dot; "10" and "9" order one way as numbers (10 > 9) and
// the other as texts ("10" < "9").
constexpr std::array<const char*, 24> kSpecial = {
    "0",   "-0",  "+0",  "0.0",  "nan",  "-NaN", "inf",  "-Infinity", "+INF", "1e400", "-1e-400", "5.",
    ".5",  "1e",  "abc", "",     " 1",   "1 ",   "1,000", "0x10",     "10",   "9",     "\xef\xbc\x91", "."};

// A text that is often a number, in one of the forms the number rule reads.
std::string draw_text(FuzzedDataProvider& in) {
  // Each of the four sources is picked with equal odds: a fixed edge text, a formatted double, a
  // 64-bit integer, or up to 16 raw bytes.
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.PickValueInArray(kSpecial);
    case 1: {
      char buffer[64];
      // Either format gives the shortest text that reads back to the same double, and 64 bytes
      // hold any of them; a plus sign is added half the time so signed forms reach the parser too.
      const auto format = in.ConsumeBool() ? std::chars_format::general : std::chars_format::scientific;
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, in.ConsumeFloatingPoint<double>(), format).ptr;
      return std::string(in.ConsumeBool() ? "+" : "") + std::string(buffer, end);
    }
    case 2: return std::to_string(in.ConsumeIntegral<std::int64_t>());
    default: return in.ConsumeRandomLengthString(16);
  }
}

// Builds the condition from `operand` and tests `value` against it, so each operator below is
// named once by its factory.
bool matches(FilterCondition (*make)(std::string), const std::string& operand, const std::string& value) {
  return make(operand).matches(value);
}

// Checks the four order operators as one total order: every pair is on exactly one side of < and
// of >, and swapping the two texts swaps the operator.
void check_pair(const std::string& value, const std::string& operand) {
  const bool gt = matches(FilterCondition::Gt, operand, value);
  const bool gte = matches(FilterCondition::Gte, operand, value);
  const bool lt = matches(FilterCondition::Lt, operand, value);
  const bool lte = matches(FilterCondition::Lte, operand, value);
  FUZZ_CHECK(gte == !lt);
  FUZZ_CHECK(lte == !gt);
  FUZZ_CHECK(gt == matches(FilterCondition::Lt, value, operand));
  FUZZ_CHECK(gte == matches(FilterCondition::Lte, value, operand));
  const bool eq = matches(FilterCondition::Eq, operand, value);
  FUZZ_CHECK(eq == (value == operand));
  FUZZ_CHECK(matches(FilterCondition::Ne, operand, value) == !eq);
  // Only this direction holds in general: Eq is byte equality, so "0" and "-0" are not equal even
  // where the order may put them level.
  if (eq) FUZZ_CHECK(gte && lte);

  // Membership is exact text equality, so Nin must be its exact complement for any value,
  // including one equal to "other".
  const std::vector<std::string> set = {operand, "other"};
  const bool in_set = value == operand || value == "other";
  FUZZ_CHECK(FilterCondition::In(set).matches(value) == in_set);
  FUZZ_CHECK(FilterCondition::Nin(set).matches(value) == !in_set);

  // A field condition matches only when key "k" is present; a different key, empty metadata and no
  // metadata at all never match.
  const auto field = models::MetadataFilter::Field("k", FilterCondition::Gt(operand));
  FUZZ_CHECK(field.matches(models::Metadata{{"k", value}}) == gt);
  FUZZ_CHECK(!field.matches(models::Metadata{{"other", value}}));
  FUZZ_CHECK(!field.matches(models::Metadata{}));
  FUZZ_CHECK(!field.matches(std::nullopt));
}

// Checks both the strict and the non-strict chains: a < b and b < c must give a < c.
void check_transitive(const std::string& a, const std::string& b, const std::string& c) {
  const int numbers = models::parse_filter_number(a).has_value() + models::parse_filter_number(b).has_value() +
                      models::parse_filter_number(c).has_value();
  // Mixed numbers and texts need not order transitively ("10" > "9" > "1a" > "10").
  if (numbers != 0 && numbers != 3) return;
  if (matches(FilterCondition::Lt, b, a) && matches(FilterCondition::Lt, c, b)) {
    FUZZ_CHECK(matches(FilterCondition::Lt, c, a));
  }
  if (matches(FilterCondition::Lte, b, a) && matches(FilterCondition::Lte, c, b)) {
    FUZZ_CHECK(matches(FilterCondition::Lte, c, a));
  }
}

// Whatever the filter reads as a number, strtod must read in full to the same bits; if "1 " were
// accepted, strtod would stop before the space and the end check would fail. NaNs are matched by
// sign only.
void check_number(const std::string& text) {
  const std::optional<double> number = models::parse_filter_number(text);
  if (!number) return;
  char* end = nullptr;
  const double expected = std::strtod(text.c_str(), &end);
  FUZZ_CHECK(end == text.c_str() + text.size());
  FUZZ_CHECK(std::bit_cast<std::uint64_t>(*number) == std::bit_cast<std::uint64_t>(expected) ||
             (std::isnan(*number) && std::isnan(expected) && std::signbit(*number) == std::signbit(expected)));
}

// Runs only when lat and lng are finite numbers and the radius is a number other than NaN; the
// point is then at distance zero from itself, so it is near exactly when the radius is at least 0,
// with -0 and infinity both counting as at least 0.
void check_near_itself(const std::string& lat, const std::string& lng, const std::string& radius) {
  const auto la = models::parse_filter_number(lat);
  const auto lo = models::parse_filter_number(lng);
  const auto r = models::parse_filter_number(radius);
  if (!la || !lo || !r || !std::isfinite(*la) || !std::isfinite(*lo) || std::isnan(*r)) return;
  const bool near = FilterCondition::Near(lat + "," + lng + "," + radius).matches(lat + "," + lng);
  FUZZ_CHECK(near == (*r >= 0.0));
}

}  // namespace
}  // namespace vesk::fuzz

// Each pair is checked in both orders and a text against itself, which makes Eq true and exercises
// the equal case.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string a = vesk::fuzz::draw_text(in);
  const std::string b = vesk::fuzz::draw_text(in);
  const std::string c = vesk::fuzz::draw_text(in);
  vesk::fuzz::check_pair(a, b);
  vesk::fuzz::check_pair(b, a);
  vesk::fuzz::check_pair(a, a);
  vesk::fuzz::check_transitive(a, b, c);
  for (const std::string* text : {&a, &b, &c}) vesk::fuzz::check_number(*text);
  vesk::fuzz::check_near_itself(a, b, c);
  return 0;
}
