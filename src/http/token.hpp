#pragma once
// Character rules of header text, shared by requests, answers and settings.

#include <string_view>

namespace vesk::http {

// A character of a token: header names, media types, parameter names.
bool is_token_char(char c);

// Equal when ASCII letters compare without case.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// Without blanks and tabs at either end.
std::string_view trim_blanks(std::string_view text);

}  // namespace vesk::http
