/*
 * Implements ValueReader for strings, integers, floats, doubles, booleans, float arrays and
 * enumeration variants on top of Reader. Each reader peeks first, so end of input and a wrong
 * opening byte fail with the expected type named, and only then consumes input. Numbers are parsed
 * into a Number, from which each target type rounds once. Float arrays try fast_f32 on every
 * element before falling back to the general element path. Large nested float arrays first try
 * read_compact_f32_rows on the whole remaining text.
 */
#include "json/values.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "json/f32.hpp"
#include "json/f32_rows.hpp"
#include "json/unexpected.hpp"

namespace vesk::json {
namespace {

// Texts from this long on may hold rows worth reading on the pool.
constexpr std::size_t kParallelRowsBytes = std::size_t{8} << 20;

bool eof_or(Reader& r, int c) {
  // A negative peek means end of input.
  if (c < 0) return r.fail_at_peek("EOF while parsing a value");
  return true;
}

bool read_number(Reader& r, std::string_view expected, Number& out) {
  int c = r.peek();
  if (!eof_or(r, c)) return false;
  // Only '-' or a digit can start a number. Anything else fails as an invalid type with the
  // caller's expected name.
  if (c != '-' && !(c >= '0' && c <= '9')) return r.fail_invalid_type(expected);
  return r.number(out);
}

// An integer beyond 64 bits is rounded from its digits, not from the double
// already read, so that it too is rounded once.
float nearest_float(const Number& n) {
  float value = 0.0f;
  // Parses the original text rather than the double. An out-of-range result takes its sign from
  // n.f.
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
  // Skips the opening quote; string_body reads through the closing one.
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
  // The cast makes the char compare as the unsigned byte value that peek returns.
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
    // A negative integer has the right type but no u64 value, so it fails as an invalid value.
    // Floats fail as an invalid type.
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

bool ValueReader<std::vector<float>>::read(Reader& r, std::vector<float>& out) {
  if (!expect_opening(r, '[', "a sequence")) return false;
  out.clear();
  if (!r.enter()) return false;
  bool first = true;
  while (true) {
    // The general path below, for a number right at the first element or
    // right after the comma; fast_f32 declines anything else.
    std::string_view rest = r.rest();
    // After the first element, the fast path requires the comma at the current position with no
    // whitespace before it.
    const std::size_t comma = first ? 0 : 1;
    if (rest.size() > comma && (first || rest[0] == ',')) {
      float value = 0.0f;
      // fast_f32 returns the bytes it used, or 0 to decline. For rest ",0.5]" it uses 3 bytes, so
      // the reader skips 4.
      if (const std::size_t used = fast_f32(rest.substr(comma), value)) {
        r.skip(comma + used);
        first = false;
        out.push_back(value);
        continue;
      }
    }
    // The fallback handles whitespace, the closing bracket and malformed elements.
    Next next = r.next_element(first);
    if (next == Next::Failed) return r.fail_in_container(']');
    if (next == Next::End) break;
    float value = 0.0f;
    if (!ValueReader<float>::read(r, value)) return r.fail_in_container(']');
    out.push_back(value);
  }
  r.leave();
  return r.end_seq();
}

bool ValueReader<std::vector<std::vector<float>>>::read(Reader& r,
                                                         std::vector<std::vector<float>>& out) {
  if (!expect_opening(r, '[', "a sequence")) return false;
  out.clear();
  // Applies only to texts of at least 8 MiB where two more nesting levels are allowed. If the
  // compact reader declines, nothing has been skipped, so the general path starts from the same
  // position.
  if (r.rest().size() >= kParallelRowsBytes && r.can_nest(2)) {
    if (auto rows = read_compact_f32_rows(r.rest())) {
      out = std::move(rows->rows);
      r.skip(rows->used);
      return true;
    }
  }
  std::vector<float> row;
  return r.sequence([&] {
    if (!ValueReader<std::vector<float>>::read(r, row)) return false;
    // Copies the row at its exact size while the scratch row keeps its capacity for the next row.
    out.emplace_back(row.begin(), row.end());
    return true;
  });
}

bool ValueReader<double>::read(Reader& r, double& out) {
  Number n;
  if (!read_number(r, "f64", n)) return false;
  // Integers are converted through exact_wide instead of the parsed double.
  out = n.kind == Number::Kind::Float ? n.f : exact_wide(n);
  return true;
}

bool ValueReader<bool>::read(Reader& r, bool& out) {
  int c = r.peek();
  if (!eof_or(r, c)) return false;
  if (c != 't' && c != 'f') return r.fail_invalid_type("a boolean");
  r.advance();
  out = c == 't';
  // The first letter is already consumed, so literal checks only the rest: "tru" fails.
  return r.literal(out ? "rue" : "alse");
}

bool read_variant(Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  int c = r.peek();
  // A string is a bare variant name.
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
  // The object may hold only one key: the byte after null must be the closing brace, so a comma
  // fails as "expected value".
  r.leave();
  c = r.peek();
  if (c == '}') {
    r.advance();
    return true;
  }
  return r.fail_here(c < 0 ? "EOF while parsing an object" : "expected value");
}

}  // namespace vesk::json
