/*
 * Checks the metadata filter in three layers: which texts parse_filter_number accepts as numbers,
 * each FilterCondition kind against one value string, and trees of And, Or and Field nodes against
 * optional Metadata. A condition holds an operand and matches takes the document's value. Ordering
 * kinds compare numerically only when both sides parse, otherwise by unsigned bytes. Near reads a
 * three-piece operand and a two-piece value and is checked to the last bit against a local
 * reference distance.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "models/filter.hpp"

namespace vesk::models {
namespace {

using Kind = FilterCondition::Kind;

// Lets one table of kinds drive every factory; In and Nin get a one-element list. The trailing
// return is reached only for a value outside the listed enumerators.
FilterCondition make_condition(Kind kind, std::string operand) {
  switch (kind) {
    case Kind::Eq: return FilterCondition::Eq(std::move(operand));
    case Kind::Ne: return FilterCondition::Ne(std::move(operand));
    case Kind::Gt: return FilterCondition::Gt(std::move(operand));
    case Kind::Gte: return FilterCondition::Gte(std::move(operand));
    case Kind::Lt: return FilterCondition::Lt(std::move(operand));
    case Kind::Lte: return FilterCondition::Lte(std::move(operand));
    case Kind::Near: return FilterCondition::Near(std::move(operand));
    case Kind::In: return FilterCondition::In({std::move(operand)});
    case Kind::Nin: return FilterCondition::Nin({std::move(operand)});
  }
  return {};
}

// ---------------------------------------------------------------------------
// The number rule

struct AcceptedNumber {
  const char* text;
  double value;
};

class AcceptedNumbers : public ::testing::TestWithParam<AcceptedNumber> {};

TEST_P(AcceptedNumbers, ReadAsTheNearestDouble) {
  const auto& c = GetParam();
  // Expected values are C++ double literals, rounded to nearest by the compiler, so a match shows
  // the parser rounds the same way, e.g. "0.1".
  const auto parsed = parse_filter_number(c.text);
  ASSERT_TRUE(parsed.has_value()) << c.text;
  // Bitwise, so that the sign of a zero counts.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*parsed), std::bit_cast<std::uint64_t>(c.value)) << c.text;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Accepted: an optional sign, digits with at most one dot and at least one digit, and an optional
// exponent; or inf and infinity in any case. Too large becomes a signed infinity and too small a
// signed zero. The last two cases straddle the largest finite double: one is it exactly, the other
// rounds past it.
INSTANTIATE_TEST_SUITE_P(
    FilterNumber, AcceptedNumbers,
    ::testing::Values(AcceptedNumber{"5", 5.0}, AcceptedNumber{"5.", 5.0}, AcceptedNumber{".5", 0.5},
                      AcceptedNumber{"+5.25e-3", 0.00525}, AcceptedNumber{"1E5", 1e5},
                      AcceptedNumber{"-12.5E+2", -1250.0}, AcceptedNumber{"007", 7.0},
                      AcceptedNumber{"0.1", 0.1}, AcceptedNumber{"-0", -0.0}, AcceptedNumber{"+0.0", 0.0},
                      AcceptedNumber{"INF", kInf}, AcceptedNumber{"Infinity", kInf},
                      AcceptedNumber{"-iNfInItY", -kInf}, AcceptedNumber{"1e400", kInf},
                      AcceptedNumber{"-1e400", -kInf}, AcceptedNumber{"1e-400", 0.0},
                      AcceptedNumber{"-1e-400", -0.0},
                      AcceptedNumber{"1e99999999999999999999999", kInf},
                      AcceptedNumber{"1e-99999999999999999999999", 0.0},
                      // Overflow and underflow decided by where the first
                      // significant digit sits, not by the exponent's sign.
                      AcceptedNumber{"0.0000000001e320", kInf},
                      AcceptedNumber{"100000000000e-340", 0.0},
                      AcceptedNumber{"4.9406564584124654e-324", 4.9406564584124654e-324},
                      AcceptedNumber{"1.7976931348623157e308", 1.7976931348623157e308},
                      AcceptedNumber{"1.7976931348623159e308", kInf}));

TEST(FilterNumber, NanKeepsItsSign) {
  // The sign bit follows a leading '-'; the NaN payload is not checked.
  for (const char* text : {"nan", "NaN", "+nan", "-nan", "-NAN"}) {
    const auto parsed = parse_filter_number(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_TRUE(std::isnan(*parsed)) << text;
    EXPECT_EQ(std::signbit(*parsed), text[0] == '-') << text;
  }
}

class RefusedNumbers : public ::testing::TestWithParam<const char*> {};

// Refused: surrounding white space, digit separators, hexadecimal, a dot or exponent without
// digits, misspelt or extended words, repeated signs, a second dot, a fractional exponent,
// suffixes and multi-byte input.
TEST_P(RefusedNumbers, AreNotNumbers) { EXPECT_EQ(parse_filter_number(GetParam()), std::nullopt) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(FilterNumber, RefusedNumbers,
                         ::testing::Values("", " 5", "5 ", "\t5", "1,000", "1_000", "0x10", "0X1p3", ".", "e5",
                                           "5e", "5e+", "5e-", "5.e", "infinit", "infinityy", "nana", "in",
                                           "--5", "+-5", "+", "-", "5..0", "5.0.0", "1e5.0", "++inf",
                                           "inf5", "5f", "\xC2\xA0" "5", "\xEF\xBC\x95"));

// ---------------------------------------------------------------------------
// Conditions on one value

struct ConditionCase {
  Kind kind;
  const char* operand;
  const char* value;
  bool expected;
};

// gtest finds this by argument-dependent lookup to print a failing parameter instead of raw bytes.
void PrintTo(const ConditionCase& c, std::ostream* os) {
  *os << "kind " << static_cast<int>(c.kind) << " operand '" << c.operand << "' value '" << c.value << "'";
}

class ConditionMatches : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(ConditionMatches, AgainstOneValue) {
  const auto& c = GetParam();
  EXPECT_EQ(make_condition(c.kind, c.operand).matches(c.value), c.expected);
}

// Eq compares bytes exactly: "5" is not "5.0" though both parse to 5, and case and trailing spaces
// count. Ne, In and Nin use the same byte equality.
INSTANTIATE_TEST_SUITE_P(
    Equality, ConditionMatches,
    ::testing::Values(ConditionCase{Kind::Eq, "5", "5", true}, ConditionCase{Kind::Eq, "5", "5.0", false},
                      ConditionCase{Kind::Eq, "a", "A", false}, ConditionCase{Kind::Eq, "a", "a ", false},
                      ConditionCase{Kind::Eq, "", "", true},
                      // U+00E9 composed against e + U+0301: no normalisation.
                      ConditionCase{Kind::Eq, "\xC3\xA9", "e\xCC\x81", false},
                      ConditionCase{Kind::Ne, "5", "5.0", true}, ConditionCase{Kind::Ne, "5", "5", false},
                      ConditionCase{Kind::In, "x", "x", true}, ConditionCase{Kind::In, "x", "X", false},
                      ConditionCase{Kind::Nin, "x", "x", false}, ConditionCase{Kind::Nin, "x", "y", true}));

// Worked case: Gt with operand "9" holds for value "10" because both parse and 10 > 9, though as
// text "10" sorts first. Text order puts a prefix first ("ab" < "abc"). +NaN sits above +inf, -NaN
// below -inf, and two NaNs of one sign are equal; "1e400" parses to inf and so equals "inf".
INSTANTIATE_TEST_SUITE_P(
    Ordering, ConditionMatches,
    ::testing::Values(
        // Numeric equality and ordering where both sides are numbers.
        ConditionCase{Kind::Gte, "5", "5.0", true}, ConditionCase{Kind::Lte, "5", "5.0", true},
        ConditionCase{Kind::Gt, "5", "5.0", false}, ConditionCase{Kind::Gt, "9", "10", true},
        ConditionCase{Kind::Lt, "9", "10", false}, ConditionCase{Kind::Gt, "1e2", "101", true},
        ConditionCase{Kind::Lt, "-1", "-2", true},
        // Value on the left, operand on the right.
        ConditionCase{Kind::Gt, "10", "9", false}, ConditionCase{Kind::Lt, "10", "9", true},
        // A leading space makes the value text: the space orders first.
        ConditionCase{Kind::Gt, "9", " 10", false}, ConditionCase{Kind::Lt, "9", " 10", true},
        // One side a number, the other not: both compare as text.
        ConditionCase{Kind::Gt, "abc", "10", false}, ConditionCase{Kind::Lt, "abc", "10", true},
        ConditionCase{Kind::Lt, "abd", "abc", true}, ConditionCase{Kind::Lt, "abc", "ab", true},
        ConditionCase{Kind::Gte, "abc", "abc", true}, ConditionCase{Kind::Gt, "abc", "abc", false},
        ConditionCase{Kind::Lte, "abc", "abc", true}, ConditionCase{Kind::Gt, "ab", "abc", true},
        ConditionCase{Kind::Lt, "", "a", false}, ConditionCase{Kind::Gt, "", "a", true},
        // Bytes compare unsigned, which is code-point order for UTF-8.
        ConditionCase{Kind::Gt, "z", "\xC3\xA9", true}, ConditionCase{Kind::Lt, "\xE2\x82\xAC", "\xC3\xA9", true},
        // Zeros keep their sign.
        ConditionCase{Kind::Gte, "0", "-0", false}, ConditionCase{Kind::Lt, "0", "-0", true},
        ConditionCase{Kind::Lte, "-0", "-0.0", true}, ConditionCase{Kind::Gte, "-0", "0", true},
        ConditionCase{Kind::Lt, "1e-400", "-1e-400", true},
        // Infinities and NaNs at the ends of the total order.
        ConditionCase{Kind::Lt, "nan", "1e308", true}, ConditionCase{Kind::Lt, "nan", "inf", true},
        ConditionCase{Kind::Lt, "nan", "-inf", true}, ConditionCase{Kind::Lt, "nan", "-nan", true},
        ConditionCase{Kind::Gte, "nan", "NaN", true}, ConditionCase{Kind::Gt, "inf", "nan", true},
        ConditionCase{Kind::Lt, "-inf", "-nan", true}, ConditionCase{Kind::Gt, "-nan", "-inf", true},
        ConditionCase{Kind::Gt, "1e308", "1e400", true}, ConditionCase{Kind::Lte, "inf", "1e400", true},
        ConditionCase{Kind::Gt, "-inf", "-1e308", true}));

// ---------------------------------------------------------------------------
// Near

double reference_haversine(double lat1, double lng1, double lat2, double lng2) {
  // Differences and both latitudes are scaled by one factor; a = sin²(Δlng/2)·cos·cos +
  // sin²(Δlat/2), and the result is asin(√a) times a fixed factor. The bound tests expect one ulp
  // below this value to fail, so they depend on it matching the filter's own distance exactly.
  const double d_lat = (lat2 - lat1) * 0.017453292519943295;
  const double d_lng = (lng2 - lng1) * 0.017453292519943295;
  const double sin_lat = std::sin(d_lat * 0.5);
  const double s = sin_lat * sin_lat;
  const double c = std::cos(lat1 * 0.017453292519943295) * std::cos(lat2 * 0.017453292519943295);
  const double sin_lng = std::sin(d_lng * 0.5);
  const double a = sin_lng * sin_lng * c + s;
  return std::asin(std::sqrt(a)) * 12742000.0;
}

// std::to_chars without a format writes the shortest text that reads back to the same double, so
// the parsed radius is exactly the computed distance.
std::string shortest_text(double x) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
  return std::string(buffer, end);
}

TEST(FilterNear, BoundIsIncludedToTheLastBit) {
  const double one_degree = reference_haversine(0, 0, 1, 0);
  ASSERT_NEAR(one_degree, 111194.93, 0.01);

  // The bound is inclusive: a radius equal to the distance matches, while the next double toward
  // zero does not.
  EXPECT_TRUE(FilterCondition::Near("0,0," + shortest_text(one_degree)).matches("1,0"));
  EXPECT_FALSE(FilterCondition::Near("0,0," + shortest_text(std::nextafter(one_degree, 0.0))).matches("1,0"));
  EXPECT_FALSE(FilterCondition::Near("0,0," + shortest_text(one_degree - 1.0)).matches("1,0"));
}

TEST(FilterNear, MatchesAcrossLongitudeAndLatitude) {
  // Paris to London, about 343.5 km.
  const double distance = reference_haversine(48.8566, 2.3522, 51.5074, -0.1278);
  ASSERT_NEAR(distance, 343.5e3, 1e3);
  // The same inclusive bound with both coordinates changing and a negative longitude.
  EXPECT_TRUE(FilterCondition::Near("48.8566,2.3522," + shortest_text(distance)).matches("51.5074,-0.1278"));
  EXPECT_FALSE(FilterCondition::Near("48.8566,2.3522," + shortest_text(std::nextafter(distance, 0.0)))
                   .matches("51.5074,-0.1278"));
}

struct NearCase {
  const char* operand;
  const char* value;
  bool expected;
};

void PrintTo(const NearCase& c, std::ostream* os) {
  *os << "operand '" << c.operand << "' value '" << c.value << "'";
}

class NearMatches : public ::testing::TestWithParam<NearCase> {};

TEST_P(NearMatches, AgainstOneValue) {
  const auto& c = GetParam();
  EXPECT_EQ(FilterCondition::Near(c.operand).matches(c.value), c.expected);
}

// A zero radius needs exact coordinates. Each piece is trimmed before parsing, so inner white
// space as in "1 000" still fails. An infinite radius takes any point that is not NaN, even 1e300;
// a radius of -0 takes the same point, whose distance is 0, while -1 takes none. With radius 1, a
// coordinate 360 away falls inside and 180 away does not.
INSTANTIATE_TEST_SUITE_P(
    FilterNear, NearMatches,
    ::testing::Values(
        NearCase{"10, 20 ,0", " 10,20", true}, NearCase{"10,20,0", "10,20.000001", false},
        // Every Unicode white space trims, multi-byte ones included.
        NearCase{"\t10\n,\v20\f,\r0 ", "\xC2\x85" "10\xC2\xA0,\xE1\x9A\x80" "20\xE2\x80\x8A", true},
        NearCase{"\xE2\x80\xA8" "10\xE2\x80\xA9,\xE2\x80\xAF" "20\xE2\x81\x9F,\xE3\x80\x80" "0", "10,20", true},
        NearCase{"\xE2\x80\x80" "10,20,0", "10,20", true},
        // Not white space: the zero-width space, U+FEFF and the ASCII
        // separators U+001C to U+001F stay and the piece fails.
        NearCase{"\xE2\x80\x8B" "10,20,0", "10,20", false}, NearCase{"\xEF\xBB\xBF" "10,20,0", "10,20", false},
        NearCase{"\x1C" "10,20,0", "10,20", false}, NearCase{"10,20,0", "10,20\x1F", false},
        // Wrong piece counts.
        NearCase{"10,20", "10,20", false}, NearCase{"10,20,0,0", "10,20", false},
        NearCase{"10,20,0", "10", false}, NearCase{"10,20,0", "10,20,0", false},
        NearCase{"10,20,0,", "10,20", false}, NearCase{",10,20,0", "10,20", false},
        NearCase{"10,20,0", "10,20,", false}, NearCase{"", "", false},
        // Pieces that are not numbers.
        NearCase{"10,20,abc", "10,20", false}, NearCase{"10,,0", "10,20", false},
        NearCase{"10,20,0", "10,x", false}, NearCase{"10,20,1 000", "10,20", false},
        NearCase{"10,20,0", " , ", false},
        // Infinite radius, NaN radius, NaN point, negative radius.
        NearCase{"10,20,inf", "-80,170", true}, NearCase{"10,20,inf", "1e300,-1e300", true},
        NearCase{"10,20,inf", "nan,20", false}, NearCase{"10,20,nan", "10,20", false},
        NearCase{"10,20,-1", "10,20", false}, NearCase{"10,20,-0", "10,20", true},
        // No range checks: out-of-range coordinates are used as they stand.
        NearCase{"0,0,1", "360,0", true}, NearCase{"0,0,1", "0,360", true},
        NearCase{"0,0,1", "180,0", false}, NearCase{"0,0,1", "90.5,0", false}));

// ---------------------------------------------------------------------------
// Trees against documents

Metadata meta(std::initializer_list<std::pair<const std::string, std::string>> entries) { return Metadata(entries); }

MetadataFilter field(std::string name, FilterCondition condition) {
  return MetadataFilter::Field(std::move(name), std::move(condition));
}

// A missing key fails every kind, Ne and Nin included; even Nin over an empty list fails on a
// missing key or absent metadata.
TEST(MetadataFilter, MissingOrEmptyMetadataFailsEveryFieldCondition) {
  const std::optional<Metadata> absent;
  const std::optional<Metadata> empty = Metadata{};
  const std::optional<Metadata> other_key = meta({{"y", "1"}});
  for (Kind kind : {Kind::Eq, Kind::Ne, Kind::Gt, Kind::Gte, Kind::Lt, Kind::Lte, Kind::In, Kind::Nin,
                    Kind::Near}) {
    const auto filter = field("x", make_condition(kind, "x"));
    EXPECT_FALSE(filter.matches(absent)) << static_cast<int>(kind);
    EXPECT_FALSE(filter.matches(empty)) << static_cast<int>(kind);
    EXPECT_FALSE(filter.matches(other_key)) << static_cast<int>(kind);
  }
  EXPECT_FALSE(field("x", FilterCondition::Nin({})).matches(other_key));
  EXPECT_FALSE(field("x", FilterCondition::Nin({})).matches(absent));
}

// Unlike a Field node, And over no children is true and Or over none is false for any document,
// absent metadata included.
TEST(MetadataFilter, EmptyAndMatchesEverythingEmptyOrNothing) {
  for (const std::optional<Metadata>& metadata :
       {std::optional<Metadata>{}, std::optional<Metadata>{Metadata{}}, std::optional<Metadata>{meta({{"a", "1"}})}}) {
    EXPECT_TRUE(MetadataFilter::And({}).matches(metadata));
    EXPECT_FALSE(MetadataFilter::Or({}).matches(metadata));
  }
}

// With the key present, In over an empty list never matches and Nin over one always does.
TEST(MetadataFilter, InAndNinWithEmptyLists) {
  const std::optional<Metadata> doc = meta({{"a", "1"}});
  EXPECT_FALSE(field("a", FilterCondition::In({})).matches(doc));
  EXPECT_TRUE(field("a", FilterCondition::Nin({})).matches(doc));
  EXPECT_TRUE(field("a", FilterCondition::In({"0", "1"})).matches(doc));
  EXPECT_FALSE(field("a", FilterCondition::Nin({"0", "1"})).matches(doc));
}

// Keys are compared byte for byte: case and a trailing space both miss, and a missed key fails
// even Ne.
TEST(MetadataFilter, KeyIsLookedUpByExactBytes) {
  const std::optional<Metadata> doc = meta({{"Color", "red"}});
  EXPECT_TRUE(field("Color", FilterCondition::Eq("red")).matches(doc));
  EXPECT_FALSE(field("color", FilterCondition::Eq("red")).matches(doc));
  EXPECT_FALSE(field("Color ", FilterCondition::Ne("blue")).matches(doc));
}

TEST(MetadataFilter, NestedOrAndShortCircuitsOnTheFirstDecidingChild) {
  // Builds Or(a = "1", And(b > "2", c not in {"x"})). a = "1" matches alone, even with the And
  // branch failing or its keys absent. Otherwise b = "10" passes numerically though as text it
  // sorts below "2", and the result rests on c being present and not "x".
  auto nested = [] {
    std::vector<MetadataFilter> inner;
    inner.push_back(field("b", FilterCondition::Gt("2")));
    inner.push_back(field("c", FilterCondition::Nin({"x"})));
    std::vector<MetadataFilter> outer;
    outer.push_back(field("a", FilterCondition::Eq("1")));
    outer.push_back(MetadataFilter::And(std::move(inner)));
    return MetadataFilter::Or(std::move(outer));
  }();

  EXPECT_TRUE(nested.matches(meta({{"a", "1"}})));
  EXPECT_TRUE(nested.matches(meta({{"a", "1"}, {"b", "0"}, {"c", "x"}})));
  EXPECT_TRUE(nested.matches(meta({{"a", "2"}, {"b", "10"}, {"c", "y"}})));
  EXPECT_FALSE(nested.matches(meta({{"a", "2"}, {"b", "10"}, {"c", "x"}})));
  EXPECT_FALSE(nested.matches(meta({{"a", "2"}, {"b", "10"}})));
  EXPECT_FALSE(nested.matches(meta({{"b", "1"}, {"c", "y"}})));
  EXPECT_FALSE(nested.matches(std::nullopt));
}

TEST(MetadataFilter, DeepNestingEvaluates) {
  // A chain of alternating And / Or a few thousand levels deep.
  MetadataFilter filter = field("k", FilterCondition::Eq("v"));
  // Each level wraps one child, so every And and Or equals its child and the tree matches exactly
  // where k is "v".
  for (int depth = 0; depth < 5000; ++depth) {
    std::vector<MetadataFilter> children;
    children.push_back(std::move(filter));
    filter = depth % 2 == 0 ? MetadataFilter::And(std::move(children)) : MetadataFilter::Or(std::move(children));
  }
  EXPECT_TRUE(filter.matches(meta({{"k", "v"}})));
  EXPECT_FALSE(filter.matches(meta({{"k", "w"}})));
}

}  // namespace
}  // namespace vesk::models
