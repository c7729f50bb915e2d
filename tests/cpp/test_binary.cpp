// The .vesk container: scrambling, version-1 writing and reading, version-2
// reading, and the reader's failures in their order.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "manage/helpers.hpp"
#include "models/json_forms.hpp"
#include "utils/binary.hpp"

namespace vesk::binary {
namespace {

std::string u32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string f32(float f) { return u32(std::bit_cast<std::uint32_t>(f)); }

// Builds a version-1 file by hand: the magic, the version word 1, the payload length counted
// before scrambling, then the scrambled JSON. The header is therefore 12 bytes and the payload is
// L bytes.
std::string v1(std::string_view json) {
  return "VESK" + u32(1) + u32(static_cast<std::uint32_t>(json.size())) + scramble(json);
}

// Version 2 with an ignored word of 0xAAAAAAAA at offset 8.
std::string v2(std::uint32_t dimension, std::string_view meta, std::string_view vectors) {
  // The layout is magic, version 2, one ignored word, the dimension, the meta length, the
  // scrambled meta, then the vector block appended raw and unscrambled. That makes 20 bytes before
  // the meta.
  return "VESK" + u32(2) + u32(0xAAAAAAAA) + u32(dimension) +
         u32(static_cast<std::uint32_t>(meta.size())) + scramble(meta) + std::string(vectors);
}

// Claims dimension 7 with two ids and no embeddings key, so the tests can pair it with a different
// header dimension and show which one wins. The rows come from the block, one per doc id.
constexpr std::string_view kMeta =
    R"({"name":"n","version":"v","model":{"id":"custom","version":"0.6.0"},"dimension":7,)"
    R"("docIds":["a","b"]})";

// The name holds a two-byte UTF-8 character, and the rows hold infinity and the subnormal 3e-39.
// These are values the text round trip must keep exactly.
models::SerializedIndex sample() {
  return {"idx \xc3\xa9", "0.6.0", models::ModelRef{"vesk-compact", "0.6.0"}, 2,
          {{0.5f, -1.25f}, {std::numeric_limits<float>::infinity(), 3e-39f}}, {"a", "b\n"}};
}

// Compares floats by bit pattern so that -0.0 against 0.0 and differing NaN payloads count as
// different, which == cannot show.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// ---------------------------------------------------------------- scrambling

TEST(Scramble, TwiceGivesBackTheBytes) {
  std::string bytes;
  // i * 7 wraps modulo 256 when cast to char. Since 7 is odd, each run of 256 positions yields
  // every byte value once.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
  std::string once = scramble(bytes);
  EXPECT_EQ(once.size(), bytes.size());
  EXPECT_NE(once, bytes);
  EXPECT_EQ(scramble(once), bytes);
  // Empty input gives empty output, with no header or padding added.
  EXPECT_EQ(scramble(""), "");
}

TEST(Scramble, KeystreamDependsOnlyOnPosition) {
  // The documented keystream: what another implementation must reproduce.
  std::string zeros(1000001, '\0');
  // Scrambling zeros exposes the raw keystream. Index 1000000 checks a position far beyond the
  // first bytes.
  std::string key = scramble(zeros);
  EXPECT_EQ(key.substr(0, 8), "\xdf\xfe\x9f\x35\xbf\x1d\xfd\x60");
  EXPECT_EQ(static_cast<unsigned char>(key[1000000]), 0xd1);
  // Bytes of 0xFF must come out as the first eight key bytes above flipped bit by bit. That holds
  // when each byte is XORed with the key byte of its position.
  EXPECT_EQ(scramble(std::string(8, '\xff')), "\x20\x01\x60\xca\x40\xe2\x02\x9f");
}

// ---------------------------------------------------------------- version 1

TEST(VersionOne, WriteThenReadGivesAnEqualRecord) {
  auto index = sample();
  auto bytes = serialize_to_binary(index);
  ASSERT_TRUE(bytes) << bytes.error();
  const std::string json = models::write_serialized_index(index);
  // The binary writer adds only the 12-byte header and scrambling to the JSON writer's text, with
  // no reformatting.
  EXPECT_EQ(*bytes, v1(json));  // exactly 12 + L bytes
  EXPECT_EQ(bytes->size(), 12 + json.size());

  auto back = deserialize_from_binary(*bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->name, index.name);
  EXPECT_EQ(back->doc_ids, index.doc_ids);
  ASSERT_EQ(back->embeddings.size(), 2u);
  // Compared bitwise so that infinity and the subnormal from sample() are shown to survive the
  // text form unchanged.
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 2; ++j)
      EXPECT_EQ(bits(back->embeddings[i][j]), bits(index.embeddings[i][j]));
}

TEST(VersionOne, BytesAfterThePayloadAreIgnored) {
  // The reader takes exactly L payload bytes after the 12-byte header, and "junk" beyond them is
  // never parsed.
  auto back = deserialize_from_binary(v1(models::write_serialized_index(sample())) + "junk");
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->doc_ids, sample().doc_ids);
}

TEST(VersionOne, NaNIsRefusedAtWrite) {
  auto index = sample();
  // Row 1, component 0: the message names those two indices, and the writer fails instead of
  // emitting text.
  index.embeddings[1][0] = std::numeric_limits<float>::quiet_NaN();
  auto bytes = serialize_to_binary(index);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(),
            "cannot serialize index: embedding 1 component 0 is NaN, which the format cannot store");
}

// ---------------------------------------------------------------- version 2

TEST(VersionTwo, VectorsComeFromTheBlockBitForBit) {
  // A quiet NaN with payload bits set. Seeing 0x7fc00123 come back shows the block is copied as
  // raw bits, not passed through float arithmetic.
  const float nan = std::bit_cast<float>(0x7fc00123u);
  // Four floats make 2 ids × dimension 2 × 4 bytes = 16 bytes. The "trailing" text after them is
  // not read.
  std::string block = f32(1.5f) + f32(-0.0f) + f32(nan) + f32(-std::numeric_limits<float>::infinity());
  auto back = deserialize_from_binary(v2(2, kMeta, block + "trailing"));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->dimension, 2u);  // the header's, not the meta's 7
  EXPECT_EQ(back->name, "n");
  EXPECT_EQ(back->model, (models::ModelRef{"custom", "0.6.0"}));
  EXPECT_EQ(back->doc_ids, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(back->embeddings.size(), 2u);
  EXPECT_EQ(bits(back->embeddings[0][0]), bits(1.5f));
  EXPECT_EQ(bits(back->embeddings[0][1]), bits(-0.0f));
  EXPECT_EQ(bits(back->embeddings[1][0]), 0x7fc00123u);
  EXPECT_EQ(back->embeddings[1][1], -std::numeric_limits<float>::infinity());
}

TEST(VersionTwo, EmbeddingsKeyInTheMetaIsSkipped) {
  // The meta carries its own embeddings [[9,9]], but the header dimension is 1 and the block holds
  // 4.0. The result takes the block.
  std::string meta = R"({"embeddings":[[9,9]],"name":"n","version":"v",)"
                     R"("model":{"id":"custom","version":"0.6.0"},"dimension":1,"docIds":["a"]})";
  auto back = deserialize_from_binary(v2(1, meta, f32(4.0f)));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->embeddings, (std::vector<std::vector<float>>{{4.0f}}));
}

TEST(VersionTwo, ZeroDimensionGivesEmptyVectors) {
  // Dimension 0 needs 2 × 0 × 4 = 0 block bytes, so "anything" is ignored and each of the two ids
  // gets an empty row.
  auto back = deserialize_from_binary(v2(0, kMeta, "anything"));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->dimension, 0u);
  EXPECT_EQ(back->embeddings, (std::vector<std::vector<float>>{{}, {}}));
}

TEST(VersionTwo, HelperReadsTheWholeBinary) {
  // Takes the whole file, header included, not just the meta part.
  auto direct = manage::helpers::deserialize_v2(v2(0, kMeta, ""));
  ASSERT_TRUE(direct) << direct.error().to_string();
  EXPECT_EQ(direct->doc_ids.size(), 2u);
}

// ---------------------------------------------------------------- failures

struct FailureCase {
  // Used as the test-name suffix by the lambda at the end of the instantiation.
  const char* name;
  std::string bytes;
  std::string message;
};

class ReadFailures : public ::testing::TestWithParam<FailureCase> {};

// The reader checks in this order: enough header bytes (before the magic), then the magic, then
// the version, then the payload length against the input, then the JSON. Each case fixes the
// message of the first check that fails.
TEST_P(ReadFailures, FirstFailingCheckDecides) {
  auto result = deserialize_from_binary(GetParam().bytes);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), GetParam().message);
}

const std::string kShort = "binary data too short for header";
const std::string kTruncated = "binary data truncated";
// Magic, version 2, ignored word 0 and dimension 1. The meta-length word is still missing, so the
// V2 cases append it themselves.
const std::string kV2Header = "VESK" + u32(2) + u32(0) + u32(1);  // 16 bytes

INSTANTIATE_TEST_SUITE_P(
    Binary, ReadFailures,
    ::testing::Values(
        FailureCase{"Empty", "", kShort},
        FailureCase{"ElevenBytes", "VESK" + u32(1) + std::string(3, '\0'), kShort},
        FailureCase{"ElevenBytesBadMagic", "vesk" + u32(9) + "abc", kShort},
        FailureCase{"LowerCaseMagic", "vesk" + u32(1) + u32(0), "invalid magic number"},
        FailureCase{"VersionThree", "VESK" + u32(3) + u32(0), "unsupported version: 3"},
        FailureCase{"VersionZero", "VESK" + u32(0) + u32(0), "unsupported version: 0"},
        FailureCase{"HugeVersion", "VESK" + u32(0xFFFFFFFF) + u32(0), "unsupported version: 4294967295"},
        FailureCase{"LengthBeyondInput", "VESK" + u32(1) + u32(5) + "abcd", kTruncated},
        FailureCase{"MaximalLength", "VESK" + u32(1) + u32(0xFFFFFFFF) + "{}", kTruncated},
        FailureCase{"EmptyJson", "VESK" + u32(1) + u32(0),
                    "failed to parse JSON payload: EOF while parsing a value at line 1 column 0"},
        FailureCase{"JsonCountsWithinPayload", v1("{\n}"),
                    "failed to parse JSON payload: missing field `name` at line 2 column 1"},
        FailureCase{"UnscrambledJson", "VESK" + u32(1) + u32(2) + "{}",
                    "failed to parse JSON payload: expected value at line 1 column 1"},
        FailureCase{"V2TwelveBytes", "VESK" + u32(2) + u32(0), kShort},
        FailureCase{"V2NineteenBytes", kV2Header + std::string(3, '\0'), kShort},
        FailureCase{"V2MetaBeyondInput", kV2Header + u32(10) + "{}", kTruncated},
        FailureCase{"V2MetaWithoutDimension",
                    v2(1, R"({"name":"n","version":"v","model":{"id":"m","version":"1"},"docIds":[]})", ""),
                    "failed to parse JSON payload: missing field `dimension` at line 1 column 71"},
        FailureCase{"V2BlockOneByteShort", v2(2, kMeta, std::string(15, '\0')), kTruncated},
        FailureCase{"V2BlockSizeOverflows", v2(0xFFFFFFFF, kMeta, std::string(64, '\0')), kTruncated}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::binary
