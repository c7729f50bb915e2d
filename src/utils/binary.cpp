/*
 * Reads the .vesk container and holds the shared scramble helpers. deserialize_from_binary checks
 * the 12-byte header in order: length, magic, then version. Version 2 goes to its own reader. For
 * version 1, the JSON part named by the length field is unscrambled into a JsonPart and parsed.
 * Because the scramble is its own inverse, the same routines serve the writer.
 */
#include "utils/binary.hpp"

#include <algorithm>

#include "manage/helpers.hpp"
#include "models/json_forms.hpp"
#include "parallel/pool.hpp"

namespace vesk::binary {
namespace {

// Header layout: 4-byte magic, u32 version at offset 4, u32 JSON length at offset 8.
constexpr std::size_t kHeaderV1 = 12;
// Parts at least this long are (un)scrambled on the pool, in blocks.
constexpr std::size_t kParallelScramble = std::size_t{16} << 20;
// 1 MiB per block, so a 16 MiB part splits into 16 blocks.
constexpr std::size_t kScrambleBlock = std::size_t{1} << 20;

}  // namespace

std::string BinaryError::to_string() const {
  switch (kind) {
    case Kind::TooShort: return "binary data too short for header";
    case Kind::InvalidMagic: return "invalid magic number";
    case Kind::UnsupportedVersion: return "unsupported version: " + std::to_string(version);
    case Kind::Truncated: return "binary data truncated";
    case Kind::Json: return "failed to parse JSON payload: " + json_message;
  }
  // Reached only for a Kind value outside the enum, which gives an empty text.
  return {};
}

// The zero fill is overwritten in full by scramble_into.
std::string scramble(std::string_view bytes) {
  std::string out(bytes.size(), '\0');
  scramble_into(bytes, out.data());
  return out;
}

// The keystream depends on the position alone, so blocks are independent.
void scramble_part(std::string_view bytes, char* out) {
  if (bytes.size() < kParallelScramble) {
    scramble_into(bytes, out);
    return;
  }
  // Rounds up: a part of 16 MiB plus 1 byte gives 17 blocks, and substr clips the last block to 1
  // byte.
  const std::size_t blocks = (bytes.size() + kScrambleBlock - 1) / kScrambleBlock;
  parallel::parallel_for(blocks, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      const std::size_t offset = b * kScrambleBlock;
      // Passing the block's offset as its position makes each block's keystream match a single
      // pass over the whole part.
      scramble_into(bytes.substr(offset, kScrambleBlock), out + offset,
                    static_cast<std::uint32_t>(offset));
    }
  });
}

JsonPart::JsonPart(std::string_view scrambled)
    : bytes_(std::make_unique_for_overwrite<char[]>(scrambled.size())), size_(scrambled.size()) {
  scramble_part(scrambled, bytes_.get());
}

Result<models::SerializedIndex, BinaryError> deserialize_from_binary(std::string_view bytes) {
  // The header must be complete before the fields at offsets 4 and 8 are read.
  if (bytes.size() < kHeaderV1) return err(BinaryError::too_short());
  if (bytes.substr(0, 4) != kMagic) return err(BinaryError::invalid_magic());
  const std::uint32_t version = le::read_u32(bytes, 4);
  // The whole buffer, header included, goes to the version-2 reader.
  if (version == 2) return manage::helpers::deserialize_v2(bytes);
  if (version != 1) return err(BinaryError::unsupported_version(version));

  const std::uint64_t length = le::read_u32(bytes, 8);
  // A length field of 100 needs at least 112 bytes; bytes past the JSON part are ignored.
  if (bytes.size() < kHeaderV1 + length) return err(BinaryError::truncated());
  // The temporary JsonPart lives until the end of this statement, so the view from text() stays
  // valid while it is parsed.
  auto index = models::read_serialized_index(JsonPart(bytes.substr(kHeaderV1, length)).text());
  if (!index) return err(BinaryError::json(std::move(index).error()));
  return std::move(index).value();
}

}  // namespace vesk::binary
