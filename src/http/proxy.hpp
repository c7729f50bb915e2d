#pragma once
// Proxy settings from the environment, chosen per request by the URL's scheme.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::http {

// Looks up one environment variable; nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_environment(const char* name);

struct ProxySettings {
  std::string http;      // proxy for http URLs, "" for none
  std::string https;     // proxy for https URLs, "" for none
  std::string no_proxy;  // hosts reached directly, comma-separated, "" for none

  // HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY, each read in lower case
  // first, then upper case; empty values count as unset. ALL_PROXY serves the
  // schemes without their own proxy. HTTP_PROXY is ignored when
  // REQUEST_METHOD is set: inside a CGI process a client's "Proxy:" header
  // arrives as HTTP_PROXY.
  static ProxySettings from_environment(const EnvironmentLookup& lookup);

  // The proxy for a URL scheme ("http", "https"), "" for none.
  const std::string& for_scheme(std::string_view scheme) const;
};

}  // namespace vesk::http
