#include "json/f32.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <system_error>

namespace vesk::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Powers of ten that a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kTwoTo53 = std::uint64_t{1} << 53;
constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;
constexpr std::size_t kMaxExactDigits = 19;  // any 19-digit significand fits in 64 bits

std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Whether the eight bytes at p are all ASCII digits (SWAR).
bool eight_digits(const char* p) {
  const std::uint64_t v = load8(p);
  return (((v & 0xF0F0F0F0F0F0F0F0) | (((v + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ==
          0x3333333333333333);
}

// The value of eight ASCII digits, the first the most significant.
std::uint64_t parse_eight_digits(const char* p) {
  std::uint64_t v = load8(p) - 0x3030303030303030;
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
      32;
  return v;
}

}  // namespace

std::size_t fast_f32(std::string_view text, float& out) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  if (p == end || !is_digit(*p)) return 0;

  // All digits of the integer and the fraction form the significand; more
  // than 19 of them may not fit 64 bits and go to from_chars.
  std::uint64_t significand = 0;
  const char* const integer_begin = p;
  if (*p == '0') {
    ++p;
    if (p != end && is_digit(*p)) return 0;  // leading zero: the general path fails it
  } else {
    while (p != end && is_digit(*p)) significand = significand * 10 + static_cast<std::uint64_t>(*p++ - '0');
  }
  std::size_t digits = static_cast<std::size_t>(p - integer_begin);
  std::int64_t exponent = 0;
  bool integer = true;
  if (p != end && *p == '.') {
    ++p;
    const char* const fraction_begin = p;
    while (end - p >= 8 && eight_digits(p)) {
      significand = significand * 100000000 + parse_eight_digits(p);
      p += 8;
    }
    while (p != end && is_digit(*p)) significand = significand * 10 + static_cast<std::uint64_t>(*p++ - '0');
    if (p == fraction_begin) return 0;
    digits += static_cast<std::size_t>(p - fraction_begin);
    exponent = -(p - fraction_begin);
    integer = false;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    integer = false;
    bool exponent_negative = false;
    if (p != end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    if (p == end || !is_digit(*p)) return 0;
    std::int64_t written = 0;
    while (p != end && is_digit(*p)) {
      if (written < 100000) written = written * 10 + (*p - '0');
      ++p;
    }
    exponent += exponent_negative ? -written : written;
  }
  // A number that runs to the end of the text is left to the general path,
  // which knows what may follow it.
  if (p == end) return 0;
  const auto used = static_cast<std::size_t>(p - begin);
  const bool exact = digits <= kMaxExactDigits;

  if (integer) {
    // Exact integers are rounded once, straight to float.
    if (!exact) return 0;
    if (!negative) {
      out = static_cast<float>(static_cast<long double>(significand));
      return used;
    }
    if (significand == 0 || significand >= kTwoTo63) return 0;
    out = static_cast<float>(static_cast<long double>(-static_cast<std::int64_t>(significand)));
    return used;
  }

  // A fraction or an exponent: the nearest double, then the nearest float.
  double value = 0.0;
  if (exact && significand <= kTwoTo53 && exponent >= -22 && exponent <= 22) {
    // Both operands are exact, so the one IEEE operation rounds correctly.
    const double w = static_cast<double>(significand);
    value = exponent < 0 ? w / kExactPowers[-exponent] : w * kExactPowers[exponent];
    if (negative) value = -value;
  } else {
    auto res = std::from_chars(begin, p, value);
    if (res.ec != std::errc{} || res.ptr != p) return 0;
  }
  out = narrow(value);
  return used;
}

}  // namespace vesk::json
