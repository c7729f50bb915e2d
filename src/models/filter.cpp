/*
 * Evaluates metadata filters against document metadata. A MetadataFilter tree sends each Field
 * leaf to its FilterCondition, and that condition's matches picks a test by kind. Eq, Ne, In and
 * Nin compare bytes exactly. The four ordering kinds compare numerically when both sides parse
 * with parse_filter_number, and by bytes otherwise. Near reads comma-separated coordinates and
 * measures a haversine distance. The static factories fill only the member their kind reads and
 * leave the other empty.
 */
#include "models/filter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <utility>

#include "utils/text.hpp"

namespace vesk::models {
namespace {

// Maps a double onto a signed integer whose order is the IEEE 754 total order:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int64_t total_order_key(double x) {
  // Example: +0.0 has bits 0 and keeps them, while -0.0 has only the sign bit set (INT64_MIN),
  // which the XOR turns into -1, so -0 sorts just below +0.
  const auto bits = std::bit_cast<std::int64_t>(x);
  // Negative numbers order backwards in their magnitude bits: flip those.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// Both sides must parse for a numeric comparison, so "10" > "9" numerically. "10" against "abc"
// falls back to bytes, so a field that mixes numbers and text orders by text.
std::strong_ordering compare_values(std::string_view value, std::string_view operand) {
  const auto left = parse_filter_number(value);
  const auto right = parse_filter_number(operand);
  if (left && right) return total_order_key(*left) <=> total_order_key(*right);
  return value <=> operand;  // byte order: char_traits<char> compares as unsigned char
}

bool contains(const std::vector<std::string>& operands, std::string_view value) {
  return std::find(operands.begin(), operands.end(), value) != operands.end();
}

// Splits `text` at every ',' and reads each trimmed piece as a number. Fails
// unless there are exactly N pieces and every one is a number.
template <std::size_t N>
std::optional<std::array<double, N>> parse_number_list(std::string_view text) {
  std::array<double, N> numbers{};
  for (std::size_t i = 0; i < N; ++i) {
    const auto comma = text.find(',');
    const bool last = i + 1 == N;
    // The pieces must run out exactly at the last index. For N = 3, "1,2" fails at i = 1 for lack
    // of a comma, and "1,2,3,4" fails at i = 2 because a comma remains.
    if (last != (comma == std::string_view::npos)) return std::nullopt;
    // On the last piece substr(0, npos) takes the rest of the text, and the trim lets spaces
    // surround each number, as in "1, 2 ,3".
    const auto number = parse_filter_number(text::trim_white_space(text.substr(0, comma)));
    if (!number) return std::nullopt;
    numbers[i] = *number;
    if (!last) text.remove_prefix(comma + 1);
  }
  return numbers;
}

// Haversine distance in metres. The steps and constants are fixed so that
// every build gives the same bound to the last bit.
double haversine_metres(double centre_lat, double centre_lng, double lat, double lng) {
  constexpr double kDegreesToRadians = 0.017453292519943295;
  constexpr double kHalf = 0.5;
  constexpr double kEarthDiameterMetres = 12742000.0;

  const double d_lat = (lat - centre_lat) * kDegreesToRadians;
  const double d_lng = (lng - centre_lng) * kDegreesToRadians;
  const double sin_half_lat = std::sin(d_lat * kHalf);
  const double s = sin_half_lat * sin_half_lat;
  const double c = std::cos(centre_lat * kDegreesToRadians) * std::cos(lat * kDegreesToRadians);
  const double sin_half_lng = std::sin(d_lng * kHalf);
  const double a = sin_half_lng * sin_half_lng * c + s;
  // Example: centre (0,0) and point (1,0) give d_lat of about 0.0174533 rad and a of about
  // 7.615e-5, and asin(sqrt(a)) times 12742000 gives about 111195 metres.
  return std::asin(std::sqrt(a)) * kEarthDiameterMetres;
}

// The operand holds lat,lng,radius with the radius in metres, and the value holds lat,lng. If
// either fails to parse the condition is false, and a point exactly on the radius matches.
bool near(std::string_view operand, std::string_view value) {
  const auto centre = parse_number_list<3>(operand);
  if (!centre) return false;
  const auto point = parse_number_list<2>(value);
  if (!point) return false;
  const auto [centre_lat, centre_lng, radius] = *centre;
  const auto [lat, lng] = *point;
  // A NaN on either side compares false here.
  return radius >= haversine_metres(centre_lat, centre_lng, lat, lng);
}

// Only operand is set here; operands stays empty.
FilterCondition with_operand(FilterCondition::Kind kind, std::string operand) {
  FilterCondition condition;
  condition.kind = kind;
  condition.operand = std::move(operand);
  return condition;
}

FilterCondition with_operands(FilterCondition::Kind kind, std::vector<std::string> operands) {
  FilterCondition condition;
  condition.kind = kind;
  condition.operands = std::move(operands);
  return condition;
}

}  // namespace

FilterCondition FilterCondition::Eq(std::string operand) { return with_operand(Kind::Eq, std::move(operand)); }
FilterCondition FilterCondition::Ne(std::string operand) { return with_operand(Kind::Ne, std::move(operand)); }
FilterCondition FilterCondition::Gt(std::string operand) { return with_operand(Kind::Gt, std::move(operand)); }
FilterCondition FilterCondition::Gte(std::string operand) { return with_operand(Kind::Gte, std::move(operand)); }
FilterCondition FilterCondition::Lt(std::string operand) { return with_operand(Kind::Lt, std::move(operand)); }
FilterCondition FilterCondition::Lte(std::string operand) { return with_operand(Kind::Lte, std::move(operand)); }
FilterCondition FilterCondition::Near(std::string operand) { return with_operand(Kind::Near, std::move(operand)); }
FilterCondition FilterCondition::In(std::vector<std::string> operands) {
  return with_operands(Kind::In, std::move(operands));
}
FilterCondition FilterCondition::Nin(std::vector<std::string> operands) {
  return with_operands(Kind::Nin, std::move(operands));
}

bool FilterCondition::matches(std::string_view value) const {
  switch (kind) {
    // Equality is exact bytes with no number reading, so Eq "1" does not match "1.0", though Gte
    // and Lte both would.
    case Kind::Eq: return value == operand;
    case Kind::Ne: return value != operand;
    case Kind::Gt: return compare_values(value, operand) > 0;
    case Kind::Gte: return compare_values(value, operand) >= 0;
    case Kind::Lt: return compare_values(value, operand) < 0;
    case Kind::Lte: return compare_values(value, operand) <= 0;
    // An empty list makes In false and Nin true for every value.
    case Kind::In: return contains(operands, value);
    case Kind::Nin: return !contains(operands, value);
    case Kind::Near: return near(operand, value);
  }
  return false;
}

MetadataFilter MetadataFilter::Field(std::string field, FilterCondition condition) {
  MetadataFilter filter;
  filter.kind = Kind::Field;
  filter.field = std::move(field);
  filter.condition = std::move(condition);
  return filter;
}

MetadataFilter MetadataFilter::And(std::vector<MetadataFilter> children) {
  MetadataFilter filter;
  filter.kind = Kind::And;
  filter.children = std::move(children);
  return filter;
}

MetadataFilter MetadataFilter::Or(std::vector<MetadataFilter> children) {
  MetadataFilter filter;
  filter.kind = Kind::Or;
  filter.children = std::move(children);
  return filter;
}

bool MetadataFilter::matches(const std::optional<Metadata>& metadata) const {
  switch (kind) {
    case Kind::Field: {
      // A missing or empty map matches no Field leaf, so even Nin or Ne fails on a document that
      // lacks the field.
      if (!metadata || metadata->empty()) return false;
      const auto entry = metadata->find(field);
      return entry != metadata->end() && condition.matches(entry->second);
    }
    case Kind::And:
      // With no children, all_of makes And true and any_of below makes Or false. Both
      // short-circuit and pass the same metadata down, including an absent one.
      return std::all_of(children.begin(), children.end(),
                         [&](const MetadataFilter& child) { return child.matches(metadata); });
    case Kind::Or:
      return std::any_of(children.begin(), children.end(),
                         [&](const MetadataFilter& child) { return child.matches(metadata); });
  }
  return false;
}

}  // namespace vesk::models
