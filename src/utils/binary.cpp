#include "utils/binary.hpp"

#include <cmath>
#include <limits>

#include "manage/helpers.hpp"
#include "models/json_forms.hpp"

namespace vesk::binary {
namespace {

constexpr std::size_t kHeaderV1 = 12;

std::uint8_t keystream_byte(std::uint32_t i) {
  std::uint32_t x = i * 0x9E3779B9u + 0x7F4A7C15u;
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  return static_cast<std::uint8_t>(x & 0xFF);
}

}  // namespace

std::string BinaryError::to_string() const {
  switch (kind) {
    case Kind::TooShort: return "binary data too short for header";
    case Kind::InvalidMagic: return "invalid magic number";
    case Kind::UnsupportedVersion: return "unsupported version: " + std::to_string(version);
    case Kind::Truncated: return "binary data truncated";
    case Kind::Json: return "failed to parse JSON payload: " + json_message;
  }
  return {};
}

// Byte i is XORed with the low byte of a 32-bit mix of i (see
// docs/vesk-format.md). JSON parts are shorter than 2^32 bytes, so i fits.
std::string scramble(std::string_view bytes) {
  std::string out(bytes);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(static_cast<std::uint8_t>(out[i]) ^
                               keystream_byte(static_cast<std::uint32_t>(i)));
  return out;
}

Result<std::string, std::string> serialize_to_binary(const models::SerializedIndex& index) {
  for (std::size_t i = 0; i < index.embeddings.size(); ++i) {
    const auto& vector = index.embeddings[i];
    for (std::size_t j = 0; j < vector.size(); ++j) {
      if (std::isnan(vector[j]))
        return err("cannot serialize index: embedding " + std::to_string(i) + " component " +
                   std::to_string(j) + " is NaN, which the format cannot store");
    }
  }
  std::string json = models::write_serialized_index(index);
  if (json.size() > std::numeric_limits<std::uint32_t>::max())
    return err("cannot serialize index: its JSON part of " + std::to_string(json.size()) +
               " bytes exceeds the format's limit of 4294967295 bytes");

  std::string out;
  out.reserve(kHeaderV1 + json.size());
  out += kMagic;
  le::append_u32(out, 1);
  le::append_u32(out, static_cast<std::uint32_t>(json.size()));
  out += scramble(json);
  return out;
}

Result<models::SerializedIndex, BinaryError> deserialize_from_binary(std::string_view bytes) {
  if (bytes.size() < kHeaderV1) return err(BinaryError::too_short());
  if (bytes.substr(0, 4) != kMagic) return err(BinaryError::invalid_magic());
  const std::uint32_t version = le::read_u32(bytes, 4);
  if (version == 2) return manage::helpers::deserialize_v2(bytes);
  if (version != 1) return err(BinaryError::unsupported_version(version));

  const std::uint64_t length = le::read_u32(bytes, 8);
  if (bytes.size() < kHeaderV1 + length) return err(BinaryError::truncated());
  auto index = models::read_serialized_index(scramble(bytes.substr(kHeaderV1, length)));
  if (!index) return err(BinaryError::json(std::move(index).error()));
  return std::move(index).value();
}

}  // namespace vesk::binary
