#pragma once
// Reading typed values: ValueReader<T>::read(reader, out) for every value type
// a record field can have. Specialise ValueReader for further types, or
// EnumNames / RecordDescriptor (json/record.hpp) for enumerations and records.
//
// Expectations named in "invalid type" failures: "a string", "u64", "f32",
// "f64", "a boolean", "a sequence", "a map", "variant identifier".

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "json/reader.hpp"

namespace vesk::json {

template <class T>
struct ValueReader;

template <class T>
bool read_value(Reader& r, T& out) {
  return ValueReader<T>::read(r, out);
}

template <>
struct ValueReader<std::string> {
  static bool read(Reader& r, std::string& out);
};

// Integers only: a negative one is an invalid value, a fraction, an exponent
// or a value beyond 2^64 - 1 an invalid type.
template <>
struct ValueReader<std::uint64_t> {
  static bool read(Reader& r, std::uint64_t& out);
};

// Any number, rounded to the nearest float; magnitudes beyond the f32 range
// become infinities.
template <>
struct ValueReader<float> {
  static bool read(Reader& r, float& out);
};

template <>
struct ValueReader<double> {
  static bool read(Reader& r, double& out);
};

template <>
struct ValueReader<bool> {
  static bool read(Reader& r, bool& out);
};

// Null is absent.
template <class T>
struct ValueReader<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    if (r.peek() == 'n') {
      r.advance();
      out.reset();
      return r.literal("ull");
    }
    T value{};
    if (!read_value(r, value)) return false;
    out = std::move(value);
    return true;
  }
};

// At the peeked byte: EOF, or a type other than `opening` described.
bool expect_opening(Reader& r, char opening, std::string_view expected);

template <class T>
struct ValueReader<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out) {
    if (!expect_opening(r, '[', "a sequence")) return false;
    out.clear();
    return r.sequence([&] {
      T item{};
      if (!read_value(r, item)) return false;
      out.push_back(std::move(item));
      return true;
    });
  }
};

// Arrays of floats, the bulk of an index's JSON: plain numbers that follow a
// comma directly take a fast path; anything else the general one. Values and
// failures are those of the general std::vector<T> reader.
template <>
struct ValueReader<std::vector<float>> {
  static bool read(Reader& r, std::vector<float>& out);
};

// Each row is read into one scratch buffer and stored at its exact size.
template <>
struct ValueReader<std::vector<std::vector<float>>> {
  static bool read(Reader& r, std::vector<std::vector<float>>& out);
};

// A repeated key keeps its last value.
template <class V>
struct ValueReader<std::unordered_map<std::string, V>> {
  static bool read(Reader& r, std::unordered_map<std::string, V>& out) {
    if (!expect_opening(r, '{', "a map")) return false;
    out.clear();
    return r.object(
        [&](std::string key) {
          V value{};
          if (!r.object_colon() || !read_value(r, value)) return false;
          out.insert_or_assign(std::move(key), std::move(value));
          return true;
        },
        [] { return true; });
  }
};

// Enumerations: the variant's name as a string, or an object whose only key
// is the name and whose value is null.
template <class E>
struct EnumNames;  // static constexpr std::array<std::string_view, N> names

bool read_variant(Reader& r, std::span<const std::string_view> names, std::size_t& index);

template <class E>
  requires std::is_enum_v<E> && requires { EnumNames<E>::names; }
struct ValueReader<E> {
  static bool read(Reader& r, E& out) {
    std::size_t index = 0;
    if (!read_variant(r, EnumNames<E>::names, index)) return false;
    out = static_cast<E>(index);
    return true;
  }
};

}  // namespace vesk::json
