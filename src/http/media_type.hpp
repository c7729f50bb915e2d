#pragma once
// The charset parameter of a Content-Type header value.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::http {

// The value of the first "charset" parameter (name without case, quotes
// removed) when the whole header is visible ASCII, blanks and tabs and parses
// as type "/" subtype followed by "; name=value" parameters. Nothing otherwise.
std::optional<std::string> charset_of_content_type(std::string_view content_type);

}  // namespace vesk::http
