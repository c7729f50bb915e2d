#pragma once
// Decoding an answer body to UTF-8 text as browsers do.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::http {

// The charset parameter of a Content-Type value chooses the encoding (only
// when the value is visible ASCII and tabs and parses as a media type);
// without one, or for an unknown label, UTF-8. A leading byte-order mark for
// UTF-8, UTF-16LE or UTF-16BE overrides the choice and is dropped. Malformed
// sequences become U+FFFD: decoding never fails.
std::string decode_text(std::string_view body, std::optional<std::string_view> content_type);

// "404 Not Found"; "<unknown status code>" in place of a phrase the code lacks.
std::string status_text(int status);

}  // namespace vesk::http
