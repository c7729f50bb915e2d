// The .vesk reader, both versions. Every input is read without a fault; an
// input it accepts, written again (as version 1), reads back to the same
// index and writes the same bytes again.
//
// The first byte says how the rest is taken: 0 as a whole binary; 1 as the
// plain JSON part of a version-1 binary built here; 2 as a dimension byte,
// a two-byte length, the plain JSON part of that length and the vector block
// of a version-2 binary built here. Modes 1 and 2 let mutations reach the
// JSON text, which a binary holds scrambled.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "manage/helpers.hpp"
#include "support.hpp"
#include "utils/binary.hpp"

namespace vesk::fuzz {
namespace {

std::string version_one(std::string_view json) {
  std::string out(binary::kMagic);
  binary::le::append_u32(out, 1);
  binary::le::append_u32(out, static_cast<std::uint32_t>(json.size()));
  return out + binary::scramble(json);
}

std::string version_two(std::string_view rest) {
  const std::uint32_t dimension = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) % 5;
  rest.remove_prefix(std::min<std::size_t>(rest.size(), 1));
  std::size_t length = 0;
  for (std::size_t i = 0; i < 2 && i < rest.size(); ++i) length |= std::size_t{static_cast<unsigned char>(rest[i])} << (8 * i);
  rest.remove_prefix(std::min<std::size_t>(rest.size(), 2));
  const std::string_view meta = rest.substr(0, length);
  rest.remove_prefix(meta.size());
  std::string out(binary::kMagic);
  binary::le::append_u32(out, 2);
  binary::le::append_u32(out, 0);
  binary::le::append_u32(out, dimension);
  binary::le::append_u32(out, static_cast<std::uint32_t>(meta.size()));
  return out + binary::scramble(meta) + std::string(rest);
}

std::string binary_of(std::string_view input) {
  if (input.empty()) return {};
  const unsigned mode = static_cast<unsigned char>(input[0]) % 3;
  input.remove_prefix(1);
  if (mode == 1) return version_one(input);
  if (mode == 2) return version_two(input);
  return std::string(input);
}

bool holds_nan(const models::SerializedIndex& index) {
  for (const auto& row : index.embeddings) {
    for (float x : row) {
      if (std::isnan(x)) return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesk;
  const std::string bytes = fuzz::binary_of({reinterpret_cast<const char*>(data), size});
  auto read = binary::deserialize_from_binary(bytes);
  if (!read) {
    FUZZ_CHECK(!read.error().to_string().empty());
    return 0;
  }
  if (binary::le::read_u32(bytes, 4) == 2) {
    auto direct = manage::helpers::deserialize_v2(bytes);
    FUZZ_CHECK(direct && fuzz::same_index(*direct, *read));
  }
  auto written = binary::serialize_to_binary(*read);
  if (!written) {
    // The only refusal these sizes allow: a NaN component.
    FUZZ_CHECK(fuzz::holds_nan(*read));
    return 0;
  }
  auto again = binary::deserialize_from_binary(*written);
  FUZZ_CHECK(again && fuzz::same_index(*again, *read));
  auto rewritten = binary::serialize_to_binary(*again);
  FUZZ_CHECK(rewritten && *rewritten == *written);
  return 0;
}
