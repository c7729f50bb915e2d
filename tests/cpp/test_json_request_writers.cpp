// The pieces of the service's write requests: 64-bit numbers, document
// objects and envelopes around members written in advance.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/client.hpp"
#include "json/document_writer.hpp"
#include "json/writer.hpp"

namespace vesk::json {
namespace {

// Collects append_f64's output in a fresh string, so each case compares exactly the text the
// writer appends.
std::string f64_text(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

// One table row: the double given to append_f64 and the exact text expected back.
struct NumberCase {
  double value;
  const char* text;
};

class F64Writer : public ::testing::TestWithParam<NumberCase> {};

// The table fixes the format. Integral values keep ".0", and plain notation holds from 0.00001 up
// to 1e15, while 1e16 and 1e-6 switch to exponents with no plus sign or padding. Widened floats
// print the shortest text of the double (0.1f gives 0.10000000149011612), and NaN and both
// infinities become null.
TEST_P(F64Writer, ShortestTextInTheCommonSerializerForm) { EXPECT_EQ(f64_text(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, F64Writer,
    ::testing::Values(NumberCase{1.0, "1.0"}, NumberCase{0.0, "0.0"}, NumberCase{-0.0, "-0.0"},
                      NumberCase{static_cast<double>(0.1f), "0.10000000149011612"}, NumberCase{0.1, "0.1"},
                      NumberCase{-2.5, "-2.5"}, NumberCase{1e15, "1000000000000000.0"},
                      NumberCase{1e16, "1e16"}, NumberCase{1.5e16, "1.5e16"},
                      NumberCase{1234567890123456.0, "1234567890123456.0"},
                      NumberCase{12345678901234567.0, "1.2345678901234568e16"},
                      NumberCase{0.0001, "0.0001"}, NumberCase{0.00001, "0.00001"}, NumberCase{1e-6, "1e-6"},
                      NumberCase{static_cast<double>(1e-7f), "1.0000000116860974e-7"},
                      NumberCase{static_cast<double>(FLT_MAX), "3.4028234663852886e38"},
                      NumberCase{static_cast<double>(FLT_TRUE_MIN), "1.401298464324817e-45"},
                      NumberCase{123.456, "123.456"}, NumberCase{std::nan(""), "null"},
                      NumberCase{std::numeric_limits<double>::infinity(), "null"},
                      NumberCase{-std::numeric_limits<double>::infinity(), "null"}));

// Seed 7 keeps the 200,000 bit patterns the same on every run, and non-finite floats are skipped
// because they are written as null. from_chars must consume each text whole and give back the same
// double, and the text must parse as JSON.
TEST(F64WriterRoundTrip, EveryWidenedFloatReadsBackExactly) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 200000; ++i) {
    const float f = std::bit_cast<float>(bits(random));
    if (!std::isfinite(f)) continue;
    const std::string text = f64_text(static_cast<double>(f));
    double back = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    ASSERT_EQ(end, text.data() + text.size()) << text;
    ASSERT_EQ(back, static_cast<double>(f)) << text;
    ASSERT_TRUE(nlohmann::json::accept(text)) << text;
  }
}

// Keys sort by byte value at both levels, so "Beta" comes before "alpha" because uppercase ASCII
// sorts below lowercase. NAN and -INFINITY in the embedding are written as null.
TEST(DocumentObjectWriter, KeysInByteOrderAndAbsentFieldsEitherWay) {
  const models::Metadata metadata{{"zeta", "1"}, {"alpha", "a\"b"}, {"Beta", ""}};
  const std::vector<float> embedding{0.1f, 1.0f, NAN, -INFINITY};
  std::string full;
  append_document_object(full, "id-1", "some text", &metadata, std::span<const float>(embedding),
                         AbsentField::Null);
  EXPECT_EQ(full,
            R"({"embedding":[0.10000000149011612,1.0,null,null],"id":"id-1",)"
            R"("metadata":{"Beta":"","alpha":"a\"b","zeta":"1"},"text":"some text"})");

  // A null metadata pointer and a missing embedding count as absent: Null writes them as null
  // members and Omitted leaves the keys out.
  for (auto [absent, expected] : {std::pair{AbsentField::Null, R"({"embedding":null,"id":"x","metadata":null,"text":"t"})"},
                                  std::pair{AbsentField::Omitted, R"({"id":"x","text":"t"})"}}) {
    std::string out;
    append_document_object(out, "x", "t", nullptr, std::nullopt, absent);
    EXPECT_EQ(out, expected);
  }
  // Present but empty values are not absent, so even under Omitted they are written as {} and [].
  const models::Metadata empty;
  std::string empties;
  append_document_object(empties, "x", "t", &empty, std::span<const float>(), AbsentField::Omitted);
  EXPECT_EQ(empties, R"({"embedding":[],"id":"x","metadata":{},"text":"t"})");
}

// action and projectId are sorted in among the raw members by name. Raw values go in verbatim
// (docs stays [1,2], zz stays true), while the project id is escaped as a string. With no members,
// only the two fixed keys remain.
TEST(RawEnvelope, MembersSortedAroundActionAndProject) {
  const cloud::RawMember members[] = {{"indexName", R"("idx")"}, {"docs", "[1,2]"}, {"zz", "true"}};
  EXPECT_EQ(cloud::write_raw_envelope("pushLocalIndex", "p\"1", members),
            R"({"action":"pushLocalIndex","docs":[1,2],"indexName":"idx","projectId":"p\"1","zz":true})");
  EXPECT_EQ(cloud::write_raw_envelope("listIndexes", "p", {}), R"({"action":"listIndexes","projectId":"p"})");
}

}  // namespace
}  // namespace vesk::json
