#include "json/values.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "json/unexpected.hpp"

namespace vesk::json {
namespace {

bool eof_or(Reader& r, int c) {
  if (c < 0) return r.fail_at_peek("EOF while parsing a value");
  return true;
}

bool read_number(Reader& r, std::string_view expected, Number& out) {
  int c = r.peek();
  if (!eof_or(r, c)) return false;
  if (c != '-' && !(c >= '0' && c <= '9')) return r.fail_invalid_type(expected);
  return r.number(out);
}

// Round to nearest; beyond the largest float by half a unit or more is an
// infinity (a plain cast of such a value is undefined).
float narrow(double d) {
  constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX + half an ulp
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// An integer beyond 64 bits is rounded from its digits, not from the double
// already read, so that it too is rounded once.
float nearest_float(const Number& n) {
  float value = 0.0f;
  auto res = std::from_chars(n.text.data(), n.text.data() + n.text.size(), value);
  if (res.ec == std::errc::result_out_of_range)
    return n.f < 0 ? -std::numeric_limits<float>::infinity()
                   : std::numeric_limits<float>::infinity();
  return value;
}

// Integers are converted to a float type straight from the integer, so that
// each rounding happens once.
long double exact_wide(const Number& n) {
  return n.kind == Number::Kind::Unsigned ? static_cast<long double>(n.u)
                                          : static_cast<long double>(n.i);
}

bool read_variant_name(Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  int c = r.peek();
  if (!eof_or(r, c)) return false;
  if (c != '"') return r.fail_invalid_type("variant identifier");
  r.advance();
  std::string name;
  if (!r.string_body(&name)) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      index = i;
      return true;
    }
  }
  return r.fail_here(unknown_variant(name, names));
}

}  // namespace

bool expect_opening(Reader& r, char opening, std::string_view expected) {
  int c = r.peek();
  if (!eof_or(r, c)) return false;
  if (c != static_cast<unsigned char>(opening)) return r.fail_invalid_type(expected);
  return true;
}

bool ValueReader<std::string>::read(Reader& r, std::string& out) {
  if (!expect_opening(r, '"', "a string")) return false;
  r.advance();
  out.clear();
  return r.string_body(&out);
}

bool ValueReader<std::uint64_t>::read(Reader& r, std::uint64_t& out) {
  Number n;
  if (!read_number(r, "u64", n)) return false;
  switch (n.kind) {
    case Number::Kind::Unsigned: out = n.u; return true;
    case Number::Kind::Negative: return r.fail_here(invalid_value(describe_number(n), "u64"));
    case Number::Kind::Float: break;
  }
  return r.fail_here(invalid_type(describe_number(n), "u64"));
}

bool ValueReader<float>::read(Reader& r, float& out) {
  Number n;
  if (!read_number(r, "f32", n)) return false;
  if (n.kind != Number::Kind::Float)
    out = static_cast<float>(exact_wide(n));
  else
    out = n.integer ? nearest_float(n) : narrow(n.f);
  return true;
}

bool ValueReader<double>::read(Reader& r, double& out) {
  Number n;
  if (!read_number(r, "f64", n)) return false;
  out = n.kind == Number::Kind::Float ? n.f : exact_wide(n);
  return true;
}

bool ValueReader<bool>::read(Reader& r, bool& out) {
  int c = r.peek();
  if (!eof_or(r, c)) return false;
  if (c != 't' && c != 'f') return r.fail_invalid_type("a boolean");
  r.advance();
  out = c == 't';
  return r.literal(out ? "rue" : "alse");
}

bool read_variant(Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  int c = r.peek();
  if (c == '"') return read_variant_name(r, names, index);
  if (!eof_or(r, c)) return false;
  if (c != '{') return r.fail_at_peek("expected value");

  // {"Name": null}
  if (!r.enter()) return false;
  if (!read_variant_name(r, names, index) || !r.object_colon()) return false;
  c = r.peek();
  if (!eof_or(r, c)) return false;
  if (c != 'n') return r.fail_invalid_type("unit");
  r.advance();
  if (!r.literal("ull")) return false;
  r.leave();
  c = r.peek();
  if (c == '}') {
    r.advance();
    return true;
  }
  return r.fail_here(c < 0 ? "EOF while parsing an object" : "expected value");
}

}  // namespace vesk::json
