/*
 * Works out the next request of a redirect chain. redirect_target takes the first Location header
 * and resolves it against the current URL, then copies the hop. For 301 to 303 it turns the copy
 * into a bodiless GET, and it drops credential headers when the origin changes. Header names are
 * matched without case through removes_header and drop_headers.
 */
#include "http/redirect.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "http/request_headers.hpp"

namespace vesk::http {

namespace {

bool removes_header(const Header& header, std::span<const std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view name) { return equals_ignoring_case(header.name, name); });
}

void drop_headers(std::vector<Header>& headers, std::span<const std::string_view> names) {
  std::erase_if(headers, [&](const Header& header) { return removes_header(header, names); });
}

constexpr auto kBodyHeaders =
    std::to_array<std::string_view>({"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"});
constexpr auto kCredentialHeaders = std::to_array<std::string_view>(
    {"Authorization", "Cookie", "Proxy-Authorization", "WWW-Authenticate", "X-Project-Key"});

// Scheme, host and port: a change of any of them leaves the origin, https to
// http included (the credentials would travel in clear text). Host names
// know no case.
bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  return a.scheme == b.scheme && equals_ignoring_case(a.host, b.host) && a.port == b.port;
}

}  // namespace

Result<std::optional<Hop>, std::string> redirect_target(const Hop& current, int status,
                                                        const std::vector<Header>& answer_headers) {
  // Any status outside 301–303 and 307–308, 304 included, ends the chain with an empty optional,
  // not an error.
  bool becomes_get = status == 301 || status == 302 || status == 303;
  bool keeps_method = status == 307 || status == 308;
  if (!becomes_get && !keeps_method) return std::optional<Hop>();

  const Header* location = nullptr;
  // Only the first Location header counts; a duplicate is ignored.
  for (const auto& header : answer_headers) {
    if (equals_ignoring_case(header.name, "Location")) {
      location = &header;
      break;
    }
  }
  if (location == nullptr) return std::optional<Hop>();
  auto target = resolve_location(current.url, location->value);
  if (!target) return err("redirect location is not a usable http or https URL");

  Hop next{current.method, std::move(*target), current.headers, current.body};
  if (becomes_get) {
    next.method = Method::Get;
    next.body = {};
    drop_headers(next.headers, kBodyHeaders);
  }
  // The check compares against the current hop, not the first one. Credentials dropped on leaving
  // an origin stay dropped on a later hop back to it, because they are already gone from the
  // copied headers.
  if (!same_origin(next.url, current.url)) drop_headers(next.headers, kCredentialHeaders);
  return std::optional<Hop>(std::move(next));
}

}  // namespace vesk::http
