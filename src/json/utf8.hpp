#pragma once
// Strict UTF-8 validation: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <string_view>

namespace vesk::json {

bool is_valid_utf8(std::string_view bytes);

}  // namespace vesk::json
