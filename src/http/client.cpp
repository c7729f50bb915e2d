/*
 * Sends a Request through libcurl and follows redirects itself. send checks the headers and the
 * URL, leases one handle from the pool in Shared, then runs one exchange per hop and passes each
 * answer to redirect_target until an answer needs no redirect. A deadline fixed before the first
 * hop bounds the whole chain, and the stop token is checked before every hop. Shared holds the
 * options, the proxy and TLS settings read once at construction, and the pool; copies of Client
 * share it through shared_ptr.
 */
#include "http/client.hpp"

#include <utility>

#include "http/charset.hpp"
#include "http/pool.hpp"
#include "http/proxy.hpp"
#include "http/redirect.hpp"
#include "http/request_headers.hpp"
#include "http/tls.hpp"
#include "http/transfer.hpp"
#include "http/url.hpp"

namespace vesk::http {

struct Client::Shared {
  Shared(ClientOptions options, ProxySettings proxies, TlsTrust trust)
      : options(options), proxies(std::move(proxies)), trust(std::move(trust)) {}

  ClientOptions options;
  ProxySettings proxies;
  TlsTrust trust;
  HandlePool pool;
};

namespace {

using Clock = std::chrono::steady_clock;

// The number of redirects followed per request. An answer that would need an eleventh ends the
// request with a Redirect error.
constexpr int kMaxRedirects = 10;

// Errors built here name the URL of the hop that failed, which after redirects is not the one
// first requested.
Error request_error(const ParsedUrl& url, std::string cause) {
  return Error{ErrorKind::Request, url.text, std::move(cause)};
}

}  // namespace

Client::Client(ClientOptions options)
    : shared_(std::make_shared<Shared>(options, ProxySettings::from_environment(process_environment),
                                       TlsTrust::from_environment(process_environment))) {}

Result<Response, Error> Client::send(const Request& request) const {
  if (auto invalid = check_headers(request.headers)) return err(std::move(*invalid));
  auto parsed = parse_request_url(request.url);
  if (!parsed) return err(std::move(parsed).error());

  std::optional<Clock::time_point> deadline;
  // A request's own timeout replaces the client's, even when it is longer. With neither set, no
  // deadline exists and no hop gets a total time limit.
  if (auto limit = request.timeout ? request.timeout : shared_->options.timeout) deadline = Clock::now() + *limit;

  // One handle serves every hop of the redirect chain.
  HandleLease lease(shared_->pool);
  if (lease.get() == nullptr) return err(request_error(*parsed, "cannot create a transfer handle"));

  Hop hop{request.method, std::move(*parsed), request.headers, request.body};
  for (int redirects = 0;; ++redirects) {
    if (request.cancel.stop_requested()) return err(request_error(hop.url, std::string(kAbortedCause)));

    Exchange exchange;
    exchange.method = hop.method;
    exchange.url = hop.url.text;
    // Only GET is treated as bodiless when the header lines are formed.
    bool sends_body = hop.method != Method::Get;
    exchange.header_lines = header_lines(hop.headers, sends_body);
    exchange.body = hop.body;
    exchange.proxy = shared_->proxies.for_scheme(hop.url.scheme);
    exchange.no_proxy = shared_->proxies.no_proxy;
    exchange.trust = &shared_->trust;
    exchange.cancel = request.cancel;
    exchange.connect_limit = shared_->options.connect_timeout;
    exchange.stall_limit = shared_->options.stall_timeout;
    if (deadline) {
      // Rounded up, so a fraction of a millisecond left still counts as 1 ms. The limit shrinks
      // with each hop: a 5000 ms deadline with 3200 ms already spent gives the next hop 1800 ms.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return err(request_error(hop.url, "operation timed out"));
      exchange.time_limit = left;
    }

    ExchangeResult result = run_exchange(*lease.get(), exchange);
    if (result.outcome == Outcome::Aborted || result.outcome == Outcome::Failed) {
      return err(request_error(hop.url, std::move(result.cause)));
    }

    // Three outcomes: an error for an invalid redirect, an empty value for a final answer, or the
    // next hop to run.
    auto next = redirect_target(hop, result.status, result.headers);
    if (!next) return err(Error{ErrorKind::Redirect, hop.url.text, std::move(next).error()});
    if (*next) {
      // redirects counts the hops already followed, so this trips on the eleventh redirect answer.
      if (redirects == kMaxRedirects) {
        return err(Error{ErrorKind::Redirect, hop.url.text, "too many redirects"});
      }
      hop = std::move(**next);
      continue;
    }

    Response response;
    response.status = result.status;
    response.url = std::move(hop.url.text);
    response.headers = std::move(result.headers);
    response.body = std::move(result.body);
    // A head-only outcome still returns the answer. Status and headers are whole, the body is
    // partial, and body_error carries the cause.
    if (result.outcome == Outcome::HeadOnly) {
      response.body_error = Error{ErrorKind::Body, std::nullopt, std::move(result.cause)};
    }
    return response;
  }
}

Request json_post(std::string url, std::string json_body, std::vector<Header> headers) {
  // An existing Content-Type is kept, whatever its value.
  if (!has_header(headers, "Content-Type")) headers.push_back(Header{"Content-Type", "application/json"});
  Request request;
  request.method = Method::Post;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(json_body);
  return request;
}

// Scans in arrival order, so a repeated header yields its first value. The view points into this
// Response.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& entry : headers) {
    if (equals_ignoring_case(entry.name, name)) return entry.value;
  }
  return std::nullopt;
}

std::string Response::status_text() const { return http::status_text(status); }

std::string Response::text() const {
  // A partial body is never decoded.
  if (body_error) return "Unknown error";
  return decode_text(body, header("Content-Type"));
}

}  // namespace vesk::http
