#pragma once
// The request that a redirect answer leads to.

#include <optional>
#include <string_view>
#include <vector>

#include "http/client.hpp"
#include "http/url.hpp"

namespace vesk::http {

// One request of a redirect chain.
struct Hop {
  Method method = Method::Get;
  ParsedUrl url;
  std::vector<Header> headers;
  std::string_view body;  // the caller's body, while the method keeps it
};

// For 301, 302 and 303 with a usable Location, the same request as a GET
// without body or body headers (Content-Type, Content-Length, ...); for 307 and 308, the same request
// with its body. Credentials stay behind when the host or port changes.
// Nothing for any other answer: it is the final one.
std::optional<Hop> redirect_target(const Hop& current, int status, const std::vector<Header>& answer_headers);

}  // namespace vesk::http
