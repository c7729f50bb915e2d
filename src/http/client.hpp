#pragma once
// The HTTP client of every service call: libcurl underneath, one pool of idle
// connections per Client shared by all copies of it and all threads.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "http/error.hpp"
#include "utils/result.hpp"

namespace vesk::http {

enum class Method { Get, Post, Put };

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent as is for POST and PUT
  // Total time limit of this request; overrides the client's.
  std::optional<std::chrono::milliseconds> timeout;
  // A stop requested on this token aborts the transfer from any thread.
  std::stop_token cancel;
};

// A request with a compact JSON body; Content-Type "application/json" is
// added unless `headers` already has a Content-Type.
Request json_post(std::string url, std::string json_body, std::vector<Header> headers = {});

struct Response {
  int status = 0;
  std::string url;               // the URL that answered, after redirects
  std::vector<Header> headers;   // of the final answer, in arrival order
  std::string body;              // the whole body as received
  // Set when the answer head arrived but the body could not be read whole;
  // `body` then holds what arrived.
  std::optional<Error> body_error;

  // First header of that name, compared without case.
  std::optional<std::string_view> header(std::string_view name) const;
  // "404 Not Found", or "599 <unknown status code>".
  std::string status_text() const;
  // The body decoded by its Content-Type charset (see charset.hpp), or
  // "Unknown error" when it could not be read.
  std::string text() const;
};

// The limits of every client unless it is given others.
inline constexpr std::chrono::seconds kDefaultConnectTimeout{30};
inline constexpr std::chrono::seconds kDefaultStallTimeout{60};

struct ClientOptions {
  std::optional<std::chrono::milliseconds> timeout;  // total, per request; none by default
  // Connecting, TLS handshake included (each hop of a redirect on its own).
  std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
  // A transfer in which no byte moved in either direction for this long
  // fails; one that keeps moving, however slowly, is never cut.
  std::chrono::milliseconds stall_timeout = kDefaultStallTimeout;
};

class Client {
 public:
  // Reads the proxy and certificate settings of the environment once.
  explicit Client(ClientOptions options = {});

  // Sends the request and reads the whole answer. Safe from any thread.
  // Fails only when no answer head arrived (kinds Builder, Request, Redirect).
  Result<Response, Error> send(const Request& request) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vesk::http
