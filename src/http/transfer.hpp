#pragma once
// One HTTP exchange on a pooled handle: no redirect is followed here.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.hpp"
#include "http/pool.hpp"
#include "http/tls.hpp"

namespace vesk::http {

struct Exchange {
  Method method = Method::Get;
  std::string url;                  // already checked by curl's URL parser
  std::vector<std::string> header_lines;  // "Name: value" lines as curl takes them
  std::string_view body;            // sent for POST and PUT
  std::string proxy;                // "" for none
  std::string no_proxy;
  const TlsTrust* trust = nullptr;
  std::optional<std::chrono::milliseconds> time_limit;  // total
  std::chrono::milliseconds connect_limit = kDefaultConnectTimeout;
  std::chrono::milliseconds stall_limit = kDefaultStallTimeout;  // see ClientOptions
  std::stop_token cancel;
};

enum class Outcome {
  Complete,     // the whole answer arrived
  HeadOnly,     // the head arrived, the body failed (see `cause`)
  Failed,       // no answer head (a time limit or a stall included)
  Aborted,      // cancelled through the stop token
};

struct ExchangeResult {
  Outcome outcome = Outcome::Failed;
  std::string cause;  // why it failed, when it did
  int status = 0;
  std::vector<Header> headers;
  std::string body;
};

ExchangeResult run_exchange(CurlHandle& handle, const Exchange& exchange);

}  // namespace vesk::http
