#pragma once
// The request that a redirect answer leads to.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.hpp"
#include "http/url.hpp"
#include "utils/result.hpp"

namespace vesk::http {

// One request of a redirect chain.
struct Hop {
  Method method = Method::Get;
  ParsedUrl url;
  std::vector<Header> headers;
  std::string_view body;  // the caller's body, while the method keeps it
};

// For 301, 302 and 303 with a Location, the same request as a GET without
// body or body headers (Content-Type, Content-Length, ...); for 307 and 308,
// the same request with its body. Credentials (Authorization, Cookie,
// X-Project-Key, ...) stay behind when the scheme, host or port changes.
// Nothing for any other answer, or one without a Location: it is the final
// one. A Location that is not a usable http or https URL fails with the cause.
Result<std::optional<Hop>, std::string> redirect_target(const Hop& current, int status,
                                                        const std::vector<Header>& answer_headers);

}  // namespace vesk::http
