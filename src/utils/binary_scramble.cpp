// The scrambling transform of the .vesk JSON part. Compiled once per SIMD
// target by Highway; the best one is chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "utils/binary_scramble.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace vesk::binary::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Each u32 lane covers four consecutive bytes (little-endian), so the lane's
// keystream word packs the keystream bytes of four consecutive positions.
// `in` and `out` may be the same memory: each block is loaded before it is stored.
std::size_t XorKeystreamBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t size,
                               std::uint32_t position) {
  if constexpr (std::endian::native != std::endian::little) return 0;
  const hn::ScalableTag<std::uint32_t> d;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t block = 4 * lanes;
  // Position of each lane's first byte within a block.
  const auto offsets = hn::Mul(hn::Iota(d, 0), hn::Set(d, 4));
  const auto mul1 = hn::Set(d, 0x9E3779B9u);
  const auto add1 = hn::Set(d, 0x7F4A7C15u);
  const auto mul2 = hn::Set(d, 0x85EBCA6Bu);
  const auto low = hn::Set(d, 0xFFu);
  auto key_byte = [&](auto at) {
    auto x = hn::Add(hn::Mul(at, mul1), add1);
    x = hn::Xor(x, hn::ShiftRight<16>(x));
    x = hn::Mul(x, mul2);
    x = hn::Xor(x, hn::ShiftRight<13>(x));
    return hn::And(x, low);
  };
  std::size_t i = 0;
  for (; i + block <= size; i += block) {
    const auto first = hn::Add(offsets, hn::Set(d, position + static_cast<std::uint32_t>(i)));
    const auto one = hn::Set(d, 1u);
    const auto k0 = key_byte(first);
    const auto k1 = key_byte(hn::Add(first, one));
    const auto k2 = key_byte(hn::Add(first, hn::Add(one, one)));
    const auto k3 = key_byte(hn::Add(first, hn::Set(d, 3u)));
    const auto key = hn::Or(hn::Or(k0, hn::ShiftLeft<8>(k1)), hn::Or(hn::ShiftLeft<16>(k2), hn::ShiftLeft<24>(k3)));
    const auto bytes = hn::LoadU(d, reinterpret_cast<const std::uint32_t*>(in + i));
    hn::StoreU(hn::Xor(bytes, key), d, reinterpret_cast<std::uint32_t*>(out + i));
  }
  return i;
}

}  // namespace vesk::binary::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "utils/binary.hpp"

namespace vesk::binary::detail {
namespace {

// Byte i is XORed with the low byte of a 32-bit mix of i (docs/vesk-format.md).
std::uint8_t keystream_byte(std::uint32_t i) {
  std::uint32_t x = i * 0x9E3779B9u + 0x7F4A7C15u;
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  return static_cast<std::uint8_t>(x & 0xFF);
}

}  // namespace
}  // namespace vesk::binary::detail

namespace vesk::binary {

HWY_EXPORT(XorKeystreamBlocks);

// JSON parts are shorter than 2^32 bytes, so every position fits 32 bits.
void scramble_into(std::string_view bytes, char* out, std::uint32_t position) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto* to = reinterpret_cast<std::uint8_t*>(out);
  std::size_t i = HWY_DYNAMIC_DISPATCH(XorKeystreamBlocks)(in, to, bytes.size(), position);
  for (; i < bytes.size(); ++i)
    to[i] = in[i] ^ detail::keystream_byte(position + static_cast<std::uint32_t>(i));
}

}  // namespace vesk::binary
#endif  // HWY_ONCE
