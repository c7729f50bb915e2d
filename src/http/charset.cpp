/*
 * Turns an answer body into UTF-8 text. decode_text picks an encoding from the Content-Type
 * charset label through charset_of_content_type and encoding_for_label, and a leading byte-order
 * mark overrides that choice. UTF-8 that already validates is copied as is. UTF-16, invalid UTF-8
 * and the legacy encodings go through an ICU converter whose callback writes U+FFFD for bad input.
 * x-user-defined and ISO-8859-16 are mapped byte by byte through append_utf8. No path reports an
 * error: when a converter cannot be opened, the body is read as UTF-8 or becomes the replacement
 * text.
 */
#include "http/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

#include "http/encoding.hpp"
#include "http/media_type.hpp"
#include "json/utf8.hpp"

namespace vesk::http {

namespace {

// Returned whole for a body that cannot be decoded at all, and for a non-empty body in the
// Replacement encoding.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Writes one code point in one to three bytes. Callers only pass values below 0x10000 (a byte, a
// char16_t table entry, or at most 0xF7FF), so no four-byte form is needed. Example: 0x0104 gives
// 0xC4 0x84.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Bytes below 0x80 stay ASCII, and 0x80..0xFF shift to 0xF780..0xF7FF, so 0x80 is written as EF 9E
// 80. The reserve is only a lower bound, because each high byte takes three output bytes.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    append_utf8(out, byte < 0x80 ? char32_t{byte} : static_cast<char32_t>(0xF780 + byte - 0x80));
  }
  return out;
}

// The upper half (0xA0..0xFF) of ISO-8859-16; the lower half is Latin-1.
constexpr std::array<char16_t, 96> kIso8859_16Upper = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Bytes below 0xA0 are their own code points. The rest index the 96-entry table at byte - 0xA0, so
// 0xA4 reads entry 4.
std::string decode_iso8859_16(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    append_utf8(out, byte < 0xA0 ? char32_t{byte} : char32_t{kIso8859_16Upper[byte - 0xA0]});
  }
  return out;
}

// Every malformed or unmapped sequence becomes one U+FFFD, whatever the
// converter's own substitution character would be.
void substitute_replacement_character(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                      UConverterCallbackReason reason, UErrorCode* status) {
  // Other callback reasons, such as reset or close, must leave status and output untouched.
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  static const UChar kReplacement = 0xFFFD;
  *status = U_ZERO_ERROR;
  // Status was cleared just above so ICU treats the error as handled and goes on converting; the
  // single written unit stands for the whole bad sequence.
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, status);
}

// Deleter that closes the converter on every return path of decode_with_icu.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Gives no value when ICU has no converter of that name, the callback cannot be installed, or
// conversion reports an error. Malformed input alone does not fail, because the callback
// substitutes U+FFFD.
std::optional<std::string> decode_with_icu(std::string_view bytes, const char* converter_name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(converter_name, &status));
  if (U_FAILURE(status)) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), substitute_replacement_character, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;

  // Decodes the whole body to UTF-16 in one call; toUTF8String then appends the result to the
  // empty out.
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Removes a leading byte-order mark and names its encoding.
std::optional<Encoding> take_byte_order_mark(std::string_view& body) {
  // body is a reference, so the mark is cut from the caller's view and never reaches a decoder.
  if (body.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);
    return Encoding::Utf8;
  }
  if (body.starts_with("\xFF\xFE")) {
    body.remove_prefix(2);
    return Encoding::Utf16Le;
  }
  if (body.starts_with("\xFE\xFF")) {
    body.remove_prefix(2);
    return Encoding::Utf16Be;
  }
  return std::nullopt;
}

// Valid input is copied unchanged without opening a converter. Invalid input goes through ICU, so
// each bad sequence becomes U+FFFD instead of failing.
std::string decode_utf8(std::string_view bytes) {
  if (json::is_valid_utf8(bytes)) return std::string(bytes);
  if (auto text = decode_with_icu(bytes, "UTF-8")) return std::move(*text);
  return std::string(kReplacementCharacter);  // ICU without its UTF-8 converter: not expected
}

}  // namespace

// Example: "text/plain; charset=latin1" selects the ICU converter windows-1252, but a body that
// starts with the UTF-8 mark is still decoded as UTF-8, with the mark removed.
std::string decode_text(std::string_view body, std::optional<std::string_view> content_type) {
  EncodingChoice choice{Encoding::Utf8, {}};
  if (content_type) {
    if (auto label = charset_of_content_type(*content_type)) {
      if (auto named = encoding_for_label(*label)) choice = *named;
    }
  }
  // The mark wins over any charset label. It is removed even when it names the same encoding as
  // the label.
  if (auto bom = take_byte_order_mark(body)) choice = EncodingChoice{*bom, {}};

  switch (choice.encoding) {
    case Encoding::Utf8:
      return decode_utf8(body);
    case Encoding::Utf16Le:
      return decode_with_icu(body, "UTF-16LE").value_or(std::string(kReplacementCharacter));
    case Encoding::Utf16Be:
      return decode_with_icu(body, "UTF-16BE").value_or(std::string(kReplacementCharacter));
    case Encoding::Replacement:
      // An empty body stays empty; any other body gives one replacement, whatever its length.
      return body.empty() ? std::string() : std::string(kReplacementCharacter);
    case Encoding::UserDefined:
      return decode_user_defined(body);
    case Encoding::Iso8859_16:
      return decode_iso8859_16(body);
    case Encoding::Icu:
      // icu_name is a view without a terminator, so a std::string copy supplies one for ucnv_open.
      // If that converter cannot be opened, the body is read as UTF-8 instead.
      if (auto text = decode_with_icu(body, std::string(choice.icu_name).c_str())) return std::move(*text);
      return decode_utf8(body);
  }
  // Reached only for a value outside the enumerators, which is then treated as UTF-8.
  return decode_utf8(body);
}

}  // namespace vesk::http
