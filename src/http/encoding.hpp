#pragma once
// Text encodings of answer bodies, named by the labels that browsers accept.

#include <optional>
#include <span>
#include <string_view>

namespace vesk::http {

enum class Encoding {
  Utf8,
  Utf16Le,
  Utf16Be,
  // Every input that is not empty decodes to one U+FFFD (labels of
  // encodings that are unsafe to decode, such as ISO-2022-KR).
  Replacement,
  // Bytes 0x80..0xFF map to U+F780..U+F7FF.
  UserDefined,
  // ICU has no converter for it; decoded with a table of its upper half.
  Iso8859_16,
  // Any other encoding: decoded by the ICU converter of that name.
  Icu,
};

struct EncodingChoice {
  Encoding encoding;
  std::string_view icu_name;  // set for Encoding::Icu only
};

// The encoding of a label: ASCII white space around it is ignored and letters
// compare without case. Unknown labels have none.
std::optional<EncodingChoice> encoding_for_label(std::string_view label);

// Every ICU converter name that a label can lead to (for tests).
std::span<const std::string_view> icu_converter_names();

}  // namespace vesk::http
