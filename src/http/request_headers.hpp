#pragma once
// Checks of request headers and their lines as curl sends them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.hpp"
#include "http/error.hpp"
#include "http/token.hpp"

namespace vesk::http {

// A Builder error for a name that is not a token or a value that holds a
// control character other than tab.
std::optional<Error> check_headers(const std::vector<Header>& headers);

bool has_header(const std::vector<Header>& headers, std::string_view name);

// The caller's headers as curl lines, plus the defaults: "Accept: */*" when
// there is no Accept header, and no Expect or made-up Content-Type from curl.
std::vector<std::string> header_lines(const std::vector<Header>& headers, bool has_body);

}  // namespace vesk::http
