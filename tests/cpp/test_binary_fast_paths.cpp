// The fast paths of .vesk reading and writing against the general code they
// stand in for: the same floats bit for bit, the same failure texts with
// their positions, the same bytes.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/values.hpp"
#include "json/writer.hpp"
#include "models/json_forms.hpp"
#include "utils/binary.hpp"

namespace vesk {

// A float read by the general reader only: std::vector<RefF32> goes through
// the generic list routine and the general number path, as every f32 array
// did before the fast paths.
struct RefF32 {
  // Wrapping the float keeps std::vector<RefF32> off any path specialised for float, while each
  // element still goes through the float number reader.
  float value = 0.0f;
};

// The general-path twin of SerializedIndex, with the same names in messages.
struct RefModel {
  std::string id;
  std::string version;
};
// Mirrors SerializedIndex field for field under the same JSON keys, so missing-field,
// duplicate-field and type messages can be compared as text.
struct RefIndex {
  std::string name;
  std::string version;
  RefModel model;
  std::uint64_t dimension = 0;
  // Every number in every row goes through the generic list routine and the general number path.
  std::vector<std::vector<RefF32>> embeddings;
  std::vector<std::string> doc_ids;
};

namespace json {

template <>
struct ValueReader<RefF32> {
  // Delegates to the float reader, so only the array routine differs between the two sides and not
  // the parsing of one number.
  static bool read(Reader& r, RefF32& out) { return ValueReader<float>::read(r, out.value); }
};

template <>
struct RecordDescriptor<RefModel> {
  // These names appear in type-mismatch messages. They must match what the real record reports, or
  // the error comparisons below would differ.
  static constexpr std::string_view name = "struct ModelRef";
  static constexpr std::array fields{field<&RefModel::id>("id"), field<&RefModel::version>("version")};
};

template <>
struct RecordDescriptor<RefIndex> {
  static constexpr std::string_view name = "struct SerializedIndex";
  // The keys are in the same order and spelling as the real record, docIds included, so missing or
  // duplicate field messages name the same key.
  static constexpr std::array fields{
      field<&RefIndex::name>("name"),           field<&RefIndex::version>("version"),
      field<&RefIndex::model>("model"),         field<&RefIndex::dimension>("dimension"),
      field<&RefIndex::embeddings>("embeddings"), field<&RefIndex::doc_ids>("docIds"),
  };
};

}  // namespace json

namespace {

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Turns a row into bit patterns so that vector equality also tells -0.0 from 0.0 and distinguishes
// NaN payloads.
std::vector<std::uint32_t> bits_of(const std::vector<float>& values) {
  std::vector<std::uint32_t> out;
  for (float v : values) out.push_back(bits(v));
  return out;
}
std::vector<std::uint32_t> bits_of(const std::vector<RefF32>& values) {
  std::vector<std::uint32_t> out;
  for (RefF32 v : values) out.push_back(bits(v.value));
  return out;
}

// Both readers on one text: equal values bit for bit, or equal messages.
void expect_same_array(const std::string& text) {
  auto fast = json::read_json<std::vector<float>>(text);
  auto general = json::read_json<std::vector<RefF32>>(text);
  // When only one side succeeds, prints the error of the side that failed: general's if fast
  // succeeded, otherwise fast's.
  ASSERT_EQ(fast.ok(), general.ok()) << text << "\n" << (fast ? general.error() : fast.error());
  if (fast) {
    EXPECT_EQ(bits_of(*fast), bits_of(*general)) << text;
  } else {
    EXPECT_EQ(fast.error(), general.error()) << text;
  }
}

void expect_same_rows(const std::string& text) {
  auto fast = json::read_json<std::vector<std::vector<float>>>(text);
  auto general = json::read_json<std::vector<std::vector<RefF32>>>(text);
  ASSERT_EQ(fast.ok(), general.ok()) << (fast ? general.error() : fast.error());
  if (!fast) {
    EXPECT_EQ(fast.error(), general.error());
    return;
  }
  ASSERT_EQ(fast->size(), general->size());
  // ASSERT stops at the first differing row and prints its index.
  for (std::size_t i = 0; i < fast->size(); ++i) ASSERT_EQ(bits_of((*fast)[i]), bits_of((*general)[i])) << i;
}

// A number-like text: mostly valid JSON numbers of every shape, sometimes
// one of the malformed forms the general reader must reject.
std::string number_text(std::mt19937_64& rng) {
  // Returns a value in [0, n) from the shared generator. The whole stream is fixed by the seed, so
  // failures repeat.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  // When leading_nonzero is set, the first digit is 1–9, so integer parts built this way never
  // start with 0.
  auto digits = [&](int count, bool leading_nonzero) {
    std::string out;
    for (int i = 0; i < count; ++i)
      out += static_cast<char>('0' + (i == 0 && leading_nonzero ? 1 + pick(9) : pick(10)));
    return out;
  };
  std::string out;
  if (pick(3) == 0) out += '-';
  // Shape 0 (one in ten) gives integers of up to 25 digits. Shape 1 gives "0", and the rest give
  // either 0 or up to 12 digits.
  const int shape = pick(10);
  if (shape == 0) {
    out += digits(1 + pick(25), true);  // integers, some beyond 64 bits
  } else if (shape == 1) {
    out += "0";
  } else {
    out += pick(2) ? "0" : digits(1 + pick(12), true);
  }
  // Three in four get a fraction, and one in eight of those gets up to 30 digits, more than a
  // float can hold.
  if (pick(4) != 0) out += "." + digits(1 + pick(pick(8) == 0 ? 30 : 10), false);
  if (pick(3) == 0) {
    out += pick(2) ? "e" : "E";
    if (pick(2)) out += pick(2) ? "-" : "+";
    // Exponents usually have 1–2 digits, but one in six has up to 6, reaching values that overflow
    // or underflow float.
    out += digits(1 + pick(pick(6) == 0 ? 6 : 2), false);
  }
  switch (pick(40)) {  // now and then a malformed form
    // Inserts a 0 after an optional minus, so "5.2" becomes "05.2" and "-0.5" becomes "-00.5".
    case 0: out.insert(out.begin() + (out[0] == '-'), '0'); break;  // leading zero
    case 1: out += '.'; break;
    case 2: out += 'e'; break;
    case 3: out += "e+"; break;
    // "-" alone, "+1" and ".5" are outside the JSON number grammar. "null" tests a non-number
    // token.
    case 4: out = "-"; break;
    case 5: out += 'x'; break;
    case 6: out = "+1"; break;
    case 7: out = "null"; break;
    case 8: out = ".5"; break;
    default: break;
  }
  return out;
}

TEST(FastF32, ArraysReadAsTheGeneralReaderReadsThem) {
  std::mt19937_64 rng(7);
  // Plain commas take three of six slots. ",," produces an empty element that both readers must
  // reject identically.
  const std::array<std::string, 6> separators{",", ",", ",", ", ", " ,", ",,"};
  // ",]" is a trailing comma and "" leaves the array unclosed, so the error positions at the end
  // of input are compared too.
  const std::array<std::string, 6> endings{"]", "]", "]", " ]", ",]", ""};
  for (int round = 0; round < 20000; ++round) {
    std::string text = rng() % 8 == 0 ? "[ " : "[";
    // Zero to four elements, so "[]" and "[ ]" are covered as well.
    const int count = static_cast<int>(rng() % 5);
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += separators[rng() % separators.size()];
      text += number_text(rng);
    }
    text += endings[rng() % endings.size()];
    // Stops the loop at the first mismatching text instead of reporting thousands more.
    ASSERT_NO_FATAL_FAILURE(expect_same_array(text));
  }
}

TEST(FastF32, ExactConversionCornersMatch) {
  // Halfway and near-halfway cases of the double rounding, the limits of the
  // exact fast conversion, values that overflow or underflow the float range.
  for (const char* number :
       {"1.00000005960464477539062499", "1.000000059604644775390625", "0.1", "3.4028235e38",
        "3.4028236e38", "3.40282356779733661637539395458142568448e38", "1e39", "-1e39", "1.4e-45",
        "7e-46", "7.1e-46", "1e-50", "9007199254740993", "9007199254740993.0", "9007199254740992.5",
        "4.9406564584124654e-324", "2.2250738585072011e-308", "1e22", "1e23", "123456789e-22",
        "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
        "18446744073709551616", "-0", "-0.0", "0e999999", "1e-400", "1e400", "12345678901234567890e-5"}) {
    ASSERT_NO_FATAL_FAILURE(expect_same_array(std::string("[") + number + "]"));
    // Each corner is checked alone and between neighbours, covering a number at the array start
    // and one in mid-array.
    ASSERT_NO_FATAL_FAILURE(expect_same_array(std::string("[0,") + number + ",1]"));
  }
}

// Rows large enough for the pool: a clean text, then damaged copies.
TEST(FastF32, LargeRowArraysReadOnThePoolMatch) {
  std::mt19937_64 rng(11);
  std::normal_distribution<float> normal;
  std::string text = "[";
  for (int i = 0; i < 14000; ++i) {
    if (i > 0) text += ',';
    text += '[';
    // Rows 5, 1002, … up to 13963 are empty: 15 rows out of 14000, each followed by a comma.
    const int length = i % 997 == 5 ? 0 : 96;  // now and then an empty row
    for (int j = 0; j < length; ++j) {
      if (j > 0) text += ',';
      // Writes in the library's own float format. Dividing by 16 keeps values small, with varied
      // exponents.
      json::append_f32(text, normal(rng) / 16);
    }
    text += ']';
  }
  text += ']';
  // Guards that the text stays above 8 MiB (8 << 20), the size this test relies on to reach the
  // pool.
  ASSERT_GT(text.size(), std::size_t{8} << 20);
  ASSERT_NO_FATAL_FAILURE(expect_same_rows(text));

  const std::array<std::string, 7> damage{" ", "x", "\"", "]", "[", ",", "\n"};
  for (int round = 0; round < 8; ++round) {
    std::string damaged = text;
    // The position ranges from 1 to size − 2, so the opening bracket and the final byte are never
    // touched.
    const std::size_t at = 1 + rng() % (damaged.size() - 2);
    // Rounds 0, 3 and 6 delete one byte; the other rounds insert one of the damage texts.
    if (round % 3 == 0)
      damaged.erase(at, 1);
    else
      damaged.insert(at, damage[rng() % damage.size()]);
    ASSERT_NO_FATAL_FAILURE(expect_same_rows(damaged));
  }
  // Truncated inside the last row and just before the closing bracket.
  ASSERT_NO_FATAL_FAILURE(expect_same_rows(text.substr(0, text.size() - 5)));
  ASSERT_NO_FATAL_FAILURE(expect_same_rows(text.substr(0, text.size() - 1)));
}

// A whole record whose ids after the rows hold the row separator "],[".
TEST(FastF32, RecordWithRowsOnThePoolMatches) {
  std::mt19937_64 rng(3);
  models::SerializedIndex index{"n", "v", {"custom", "0.6.0"}, 64, {}, {}};
  for (int i = 0; i < 20000; ++i) {
    std::vector<float> row(64);
    // Masking clears the top exponent bit, so every value is finite with magnitude below 2, and
    // write_serialized_index never meets NaN or infinity.
    for (float& x : row) x = std::bit_cast<float>(static_cast<std::uint32_t>(rng()) & 0xBF7FFFFFu);
    index.embeddings.push_back(std::move(row));
    // Ids contain "],[" and "]],[[", so a scan for row separators that ignored string quoting
    // would find false boundaries in the ids.
    index.doc_ids.push_back("id],[" + std::to_string(i) + "]],[[");
  }
  const std::string text = models::write_serialized_index(index);
  ASSERT_GT(text.size(), std::size_t{8} << 20);
  auto fast = models::read_serialized_index(text);
  ASSERT_TRUE(fast) << fast.error();
  EXPECT_EQ(*fast, index);

  // A space is inserted at three points: inside the final id's quotes (the text ends in "]}),
  // within the last row just before the rows close, and in the middle. Both readers must agree on
  // acceptance, and on the message when they fail.
  for (const std::size_t cut : {text.size() - 3, text.find("],\"docIds\"") - 2, text.size() / 2}) {
    std::string damaged = text;
    damaged.insert(cut, " ");
    auto general = json::read_json<RefIndex>(damaged);
    auto again = models::read_serialized_index(damaged);
    ASSERT_EQ(again.ok(), general.ok());
    if (!again) {
      EXPECT_EQ(again.error(), general.error());
    }
  }
  // Cuts 7 bytes before the rows end, then closes with an exponent far beyond the float range.
  // Both readers must fail with the same text, position included.
  const std::string broken = text.substr(0, text.find("],\"docIds\"") - 7) + "1e9999]]}";
  auto general = json::read_json<RefIndex>(broken);
  auto again = models::read_serialized_index(broken);
  ASSERT_FALSE(general.ok());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), general.error());
}

// One short row before megabytes of ids: the pieces past the rows start in
// the ids and are never used.
TEST(FastF32, FewRowsBeforeLongIdsRead) {
  // One row of dimension 2, then 700000 ids, each containing "],[".
  models::SerializedIndex index{"n", "v", {"custom", "0.6.0"}, 2, {{0.5f, -0.25f}}, {}};
  for (int i = 0; i < 700000; ++i) index.doc_ids.push_back("x],[" + std::to_string(i));
  const std::string text = models::write_serialized_index(index);
  ASSERT_GT(text.size(), std::size_t{8} << 20);
  auto back = models::read_serialized_index(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, index);
}

// ---------------------------------------------------------------- writing

// The float text as first written: to_chars's shortest form with the
// exponent's plus sign and leading zeros dropped.
std::string reference_f32(float value) {
  // Infinity is written as 1e39, beyond the float range. The loop below asserts it reads back as
  // infinity.
  if (std::isinf(value)) return value < 0 ? "-1e39" : "1e39";
  char buf[64];
  // Uses to_chars's shortest form that reads back as the same float.
  std::string text(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  const auto e = text.find('e');
  if (e == std::string::npos) return text;
  std::string exponent = text.substr(e + 1);
  std::string sign;
  // For example, "1e+38" becomes "1e38" and "1e-07" becomes "1e-7". The loop below keeps at least
  // one exponent digit.
  if (exponent[0] == '-') sign = "-";
  if (exponent[0] == '-' || exponent[0] == '+') exponent.erase(0, 1);
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return text.substr(0, e + 1) + sign + exponent;
}

float random_float(std::mt19937_64& rng) {
  while (true) {
    // Drawn uniformly over bit patterns, so subnormals and every exponent appear. NaN patterns are
    // drawn again.
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (!std::isnan(f)) return f;
  }
}

TEST(FastWriter, FloatTextsAreTheShortestFormAndReadBack) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 200000; ++i) {
    // The first four iterations cover infinity, both zeros and the smallest subnormal before
    // random values take over.
    const float f = i < 4 ? std::array{std::numeric_limits<float>::infinity(), -0.0f, 0.0f,
                                       std::numeric_limits<float>::denorm_min()}[i]
                          : random_float(rng);
    char buf[json::kF32Room];
    // write_f32 fills at most kF32Room bytes and returns the end pointer.
    const std::string text(buf, json::write_f32(buf, f));
    ASSERT_EQ(text, reference_f32(f));
    auto back = json::read_json<std::vector<float>>("[" + text + "]");
    ASSERT_TRUE(back) << back.error();
    // Reading the text back must give the same bits, which also shows the shortest form is exact.
    ASSERT_EQ(bits(back->at(0)), bits(f)) << text;
  }
}

std::string u32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Rows formatted on the pool give the text written row after row.
TEST(FastWriter, LargeIndexGivesTheSequentialBytes) {
  std::mt19937_64 rng(9);
  // The quotes in the name check escaping. Dimension 0 is written as given, even though the row
  // lengths vary.
  models::SerializedIndex index{"big \"index\"", "1.0", {"custom", "0.6.0"}, 0, {}, {}};
  for (int i = 0; i < 3000; ++i) {
    // Every seventh row, starting at row 0, is empty. The rest hold 1 to 200 values.
    std::vector<float> row(static_cast<std::size_t>(i % 7 == 0 ? 0 : 1 + i % 200));
    for (float& x : row) x = random_float(rng);
    index.embeddings.push_back(std::move(row));
    index.doc_ids.push_back("doc-" + std::to_string(i));
  }
  // The expected text is built by hand in field order: name, version, model, dimension,
  // embeddings, docIds.
  std::string json = "{\"name\":\"big \\\"index\\\"\",\"version\":\"1.0\",\"model\":{\"id\":\"custom\","
                     "\"version\":\"0.6.0\"},\"dimension\":0,\"embeddings\":[";
  for (std::size_t i = 0; i < index.embeddings.size(); ++i) {
    json += i > 0 ? ",[" : "[";
    for (std::size_t j = 0; j < index.embeddings[i].size(); ++j)
      json += (j > 0 ? "," : "") + reference_f32(index.embeddings[i][j]);
    json += ']';
  }
  json += "],\"docIds\":[";
  for (std::size_t i = 0; i < index.doc_ids.size(); ++i) json += (i > 0 ? ",\"" : "\"") + index.doc_ids[i] + "\"";
  json += "]}";

  EXPECT_EQ(models::write_serialized_index(index), json);
  auto bytes = binary::serialize_to_binary(index);
  ASSERT_TRUE(bytes) << bytes.error();
  ASSERT_EQ(bytes->size(), 12 + json.size());
  // The whole file must be the 12-byte header over the same JSON, scrambled.
  EXPECT_TRUE(*bytes == "VESK" + u32(1) + u32(static_cast<std::uint32_t>(json.size())) + binary::scramble(json));
  auto back = binary::deserialize_from_binary(*bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, index);
}

// ---------------------------------------------------------------- scrambling

std::uint8_t keystream(std::uint32_t i) {
  // The keystream byte for a position: multiply and add, then two xor-shifts around a multiply,
  // keeping the low byte. All arithmetic wraps modulo 2^32.
  std::uint32_t x = i * 0x9E3779B9u + 0x7F4A7C15u;
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  return static_cast<std::uint8_t>(x);
}

TEST(FastScramble, EveryLengthPositionAndBlockMatchesTheKeystream) {
  std::mt19937_64 rng(13);
  // 17 MiB of random bytes (17 << 20).
  std::string bytes(std::size_t{17} << 20, '\0');  // long enough for blocks on the pool
  for (char& c : bytes) c = static_cast<char>(rng());
  auto expect_scrambled = [&](std::string_view in, std::string_view out, std::uint32_t position) {
    ASSERT_EQ(in.size(), out.size());
    for (std::size_t i = 0; i < in.size(); ++i)
      ASSERT_EQ(static_cast<std::uint8_t>(out[i]),
                static_cast<std::uint8_t>(in[i]) ^ keystream(position + static_cast<std::uint32_t>(i)))
          << "byte " << i << " of " << in.size() << " at " << position;
  };
  for (std::size_t length = 0; length < 300; ++length) {
    // Position 0xFFFFFFF0 with lengths up to 299 makes position + i wrap past 2^32. The reference
    // wraps the same way in uint32 arithmetic. Positions 1 and 63 are unaligned starts.
    for (std::uint32_t position : {0u, 1u, 63u, 0xFFFFFFF0u}) {
      std::string out(length, '\0');
      binary::scramble_into(std::string_view(bytes).substr(0, length), out.data(), position);
      ASSERT_NO_FATAL_FAILURE(expect_scrambled(std::string_view(bytes).substr(0, length), out, position));
    }
  }
  std::string in_place = bytes;
  // Scrambles the whole buffer in place, starting at keystream position 0.
  binary::scramble_part(in_place, in_place.data());
  ASSERT_NO_FATAL_FAILURE(expect_scrambled(bytes, in_place, 0));
  // A length 77 bytes short of 17 MiB. The test expects text() to hold that input scrambled from
  // position 0.
  const binary::JsonPart part(std::string_view(bytes).substr(0, bytes.size() - 77));
  ASSERT_NO_FATAL_FAILURE(expect_scrambled(std::string_view(bytes).substr(0, bytes.size() - 77), part.text(), 0));
}

}  // namespace
}  // namespace vesk
