#pragma once
// Records read from JSON. Each record is declared once, as a descriptor:
//
//   template <> struct RecordDescriptor<ModelRef> {
//     static constexpr std::string_view name = "struct ModelRef";
//     static constexpr std::array fields{field<&ModelRef::id>("id"),
//                                        field<&ModelRef::version>("version")};
//   };
//
// and read by one routine. A field is required unless its member is a
// std::optional. The record is accepted in two forms:
//   - an object: exact keys; unknown keys skipped (their value must still be
//     well-formed); a repeated known key fails with "duplicate field `{}`";
//     at the closing brace the first required key missing, in field order,
//     fails with "missing field `{}`";
//   - an array of exactly one value per field, in field order: too few fail
//     with "invalid length {}, expected {name} with {N} elements", too many as
//     "trailing characters".
// Any other value fails as "invalid type: {}, expected {name}".

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/values.hpp"
#include "utils/result.hpp"

namespace vesk::json {

struct Field {
  std::string_view key;
  bool required = true;
  bool (*read)(Reader&, void* record) = nullptr;
};

bool read_record(Reader& r, std::string_view name, std::span<const Field> fields, void* record);

template <class T>
struct RecordDescriptor;

namespace detail {
template <class>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using Class = C;
  using Type = M;
};
template <class>
inline constexpr bool kOptional = false;
template <class T>
inline constexpr bool kOptional<std::optional<T>> = true;
}  // namespace detail

template <auto Member>
constexpr Field field(std::string_view key) {
  using Class = typename detail::MemberOf<decltype(Member)>::Class;
  using Type = typename detail::MemberOf<decltype(Member)>::Type;
  return Field{key, !detail::kOptional<Type>, [](Reader& r, void* record) {
                 return read_value(r, static_cast<Class*>(record)->*Member);
               }};
}

template <class T>
  requires requires { RecordDescriptor<T>::fields; }
struct ValueReader<T> {
  static bool read(Reader& r, T& out) {
    return read_record(r, RecordDescriptor<T>::name, RecordDescriptor<T>::fields, &out);
  }
};

// One JSON text holding one value of type T, optionally surrounded by white
// space. The error is the reader's message with its position.
template <class T>
Result<T, std::string> read_json(std::string_view text) {
  Reader r(text);
  T value{};
  if (!read_value(r, value) || !r.end()) return err(r.failure());
  return value;
}

}  // namespace vesk::json
