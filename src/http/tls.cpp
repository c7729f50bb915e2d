/*
 * Picks where TLS certificates are checked. The SSL_CERT_FILE and SSL_CERT_DIR variables are used
 * when either is non-empty; otherwise the first existing bundle from a fixed list; otherwise
 * nothing.
 */
#include "http/tls.hpp"

#include <array>
#include <filesystem>
#include <system_error>

namespace vesk::http {

namespace {

constexpr std::array<const char*, 6> kWellKnownBundles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
    "/etc/ssl/cert.pem",                                  // Alpine, macOS
};

}  // namespace

TlsTrust TlsTrust::from_environment(const EnvironmentLookup& lookup) {
  TlsTrust trust;
  if (auto file = lookup("SSL_CERT_FILE"); file && !file->empty()) trust.ca_file = std::move(*file);
  if (auto dir = lookup("SSL_CERT_DIR"); dir && !dir->empty()) trust.ca_directory = std::move(*dir);
  // The variables win outright: the probe runs only when neither is set, so setting one leaves the
  // other field empty.
  if (trust.ca_file || trust.ca_directory) return trust;
  for (const char* bundle : kWellKnownBundles) {
    // A path that cannot be checked counts as missing instead of throwing.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(bundle, ignored)) return TlsTrust{std::string(bundle), std::nullopt};
  }
  return TlsTrust{};
}

}  // namespace vesk::http
