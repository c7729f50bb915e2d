#pragma once
// Where TLS peers' certificates are checked against.

#include <optional>
#include <string>

#include "http/proxy.hpp"

namespace vesk::http {

struct TlsTrust {
  std::optional<std::string> ca_file;       // a PEM bundle
  std::optional<std::string> ca_directory;  // hashed PEM files

  // SSL_CERT_FILE and SSL_CERT_DIR, each when set (both when both are);
  // else the first well-known bundle that exists; none of them leaves the
  // TLS library's own default.
  static TlsTrust from_environment(const EnvironmentLookup& lookup);
};

}  // namespace vesk::http
