#pragma once
// The .vesk binary container: version 1 written and read, version 2 read.

#include <cstdint>
#include <string>
#include <string_view>

#include "models/serialized_index.hpp"
#include "utils/result.hpp"

namespace vesk::binary {

struct BinaryError {
  enum class Kind { TooShort, InvalidMagic, UnsupportedVersion, Truncated, Json };
  Kind kind = Kind::TooShort;
  std::uint32_t version = 0;  // UnsupportedVersion
  std::string json_message;   // Json

  std::string to_string() const;
};

// Self-inverse, length-preserving transform of the JSON part.
std::string scramble(std::string_view bytes);

// A version-1 binary. Refuses what could not be read back: a NaN component,
// or a JSON part too long for its 32-bit length field.
Result<std::string, std::string> serialize_to_binary(const models::SerializedIndex& index);

Result<models::SerializedIndex, BinaryError> deserialize_from_binary(std::string_view bytes);

}  // namespace vesk::binary
