#pragma once
// The .vesk binary container: version 1 written and read, version 2 read.

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "models/json_forms.hpp"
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
// The same transform from `bytes` into `out` (bytes.size() bytes; may be the
// same memory as `bytes`), for bytes that sit at `position` within the part.
void scramble_into(std::string_view bytes, char* out, std::uint32_t position = 0);
// scramble_into of a whole part; long parts are done in blocks on the pool.
void scramble_part(std::string_view bytes, char* out);

// The JSON part of a binary, unscrambled into memory of its own.
class JsonPart {
 public:
  explicit JsonPart(std::string_view scrambled);
  std::string_view text() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

// A version-1 binary. Refuses what could not be read back: a NaN component,
// or a JSON part too long for its 32-bit length field.
Result<std::string, std::string> serialize_to_binary(const models::SerializedIndex& index);

// Where write_binary puts its bytes: storage(capacity) returns at least
// `capacity` writable bytes, or null when it cannot (write_binary then fails
// with kNoStorage, and the storage reports the cause its own way).
using Storage = std::function<char*(std::size_t capacity)>;
inline constexpr std::string_view kNoStorage = "cannot serialize index: out of memory";

// serialize_to_binary into storage sized for the largest possible result;
// returns the number of bytes written at its start.
Result<std::size_t, std::string> write_binary(const models::SerializedIndexView& index,
                                              const Storage& storage);

Result<models::SerializedIndex, BinaryError> deserialize_from_binary(std::string_view bytes);

}  // namespace vesk::binary
