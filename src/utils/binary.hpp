#pragma once
// The .vesk binary container: version 1 written and read, version 2 read.

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "models/serialized_index.hpp"
#include "utils/result.hpp"

namespace vesk::binary {

inline constexpr std::string_view kMagic = "VESK";

// Little-endian fields of the header and of the version-2 vector block.
namespace le {

inline std::uint32_t read_u32(std::string_view bytes, std::size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline float read_f32(std::string_view bytes, std::size_t offset) {
  return std::bit_cast<float>(read_u32(bytes, offset));
}

inline void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace le

struct BinaryError {
  enum class Kind { TooShort, InvalidMagic, UnsupportedVersion, Truncated, Json };
  Kind kind = Kind::TooShort;
  std::uint32_t version = 0;  // UnsupportedVersion
  std::string json_message;   // Json

  static BinaryError too_short() { return {Kind::TooShort, 0, {}}; }
  static BinaryError invalid_magic() { return {Kind::InvalidMagic, 0, {}}; }
  static BinaryError unsupported_version(std::uint32_t v) { return {Kind::UnsupportedVersion, v, {}}; }
  static BinaryError truncated() { return {Kind::Truncated, 0, {}}; }
  static BinaryError json(std::string message) { return {Kind::Json, 0, std::move(message)}; }

  std::string to_string() const;
};

// Self-inverse, length-preserving transform of the JSON part.
std::string scramble(std::string_view bytes);

// A version-1 binary. Refuses what could not be read back: a NaN component,
// or a JSON part too long for its 32-bit length field.
Result<std::string, std::string> serialize_to_binary(const models::SerializedIndex& index);

Result<models::SerializedIndex, BinaryError> deserialize_from_binary(std::string_view bytes);

}  // namespace vesk::binary
