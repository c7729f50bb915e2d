// Proxy and TLS trust settings read from the environment: pure functions
// over a table of variables.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "http/proxy.hpp"
#include "http/tls.hpp"

namespace vesk::http {
namespace {

using Variables = std::map<std::string, std::string>;

// The returned lambda holds a reference to the map, so the map must outlive every call. An absent
// name gives nullopt, while a variable set to an empty string gives an empty string.
EnvironmentLookup lookup_in(const Variables& variables) {
  return [&variables](const char* name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// Expected results for one environment table; an empty string means that no proxy or no bypass
// list is expected.
struct ProxyCase {
  const char* name;
  Variables variables;
  std::string http;
  std::string https;
  std::string no_proxy;
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

class ProxyEnvironment : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyEnvironment, ChoosesProxyPerScheme) {
  const auto& c = GetParam();
  auto settings = ProxySettings::from_environment(lookup_in(c.variables));
  EXPECT_EQ(settings.for_scheme("http"), c.http);
  EXPECT_EQ(settings.for_scheme("https"), c.https);
  EXPECT_EQ(settings.no_proxy, c.no_proxy);
}

// Lower case is read before upper case, and an empty lower-case value falls through to upper case.
// A scheme proxy wins over ALL_PROXY, which otherwise fills both schemes. A REQUEST_METHOD
// variable, even an empty one, drops the http proxy variables but keeps HTTPS_PROXY and ALL_PROXY.
// NO_PROXY entries are trimmed, and empty entries are removed.
INSTANTIATE_TEST_SUITE_P(
    Http, ProxyEnvironment,
    ::testing::Values(
        ProxyCase{"none", {}, "", "", ""},
        ProxyCase{"upper_case", {{"HTTP_PROXY", "http://p:1"}, {"HTTPS_PROXY", "http://q:2"}}, "http://p:1",
                  "http://q:2", ""},
        ProxyCase{"lower_case", {{"http_proxy", "http://p:1"}, {"https_proxy", "http://q:2"}}, "http://p:1",
                  "http://q:2", ""},
        ProxyCase{"lower_case_first",
                  {{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:1"},
                   {"HTTPS_PROXY", "http://upper:2"}, {"https_proxy", "http://lower:2"}},
                  "http://lower:1", "http://lower:2", ""},
        ProxyCase{"empty_lower_case_falls_to_upper", {{"http_proxy", ""}, {"HTTP_PROXY", "http://upper:1"}},
                  "http://upper:1", "", ""},
        ProxyCase{"all_proxy_fills_both", {{"ALL_PROXY", "socks5://a:3"}}, "socks5://a:3", "socks5://a:3", ""},
        ProxyCase{"scheme_proxy_over_all_proxy", {{"all_proxy", "http://a:3"}, {"HTTPS_PROXY", "http://s:2"}},
                  "http://a:3", "http://s:2", ""},
        ProxyCase{"http_proxy_ignored_in_cgi",
                  {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://evil:1"}, {"http_proxy", "http://evil:1"},
                   {"HTTPS_PROXY", "http://s:2"}},
                  "", "http://s:2", ""},
        ProxyCase{"cgi_keeps_all_proxy", {{"REQUEST_METHOD", ""}, {"HTTP_PROXY", "http://evil:1"},
                                          {"ALL_PROXY", "http://a:3"}},
                  "http://a:3", "http://a:3", ""},
        ProxyCase{"no_proxy_normalised", {{"NO_PROXY", " a.example, ,.b.example ,127.0.0.1 "}}, "", "",
                  "a.example,.b.example,127.0.0.1"},
        ProxyCase{"no_proxy_lower_case_first", {{"no_proxy", "*"}, {"NO_PROXY", "x"}}, "", "", "*"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty SSL_CERT_FILE counts as unset. With neither variable set, ca_file is either absent or
// names a file that can be opened.
TEST(HttpTlsTrust, CertFileAndCertDirElseWellKnownBundle) {
  Variables both{{"SSL_CERT_FILE", "/some/file.pem"}, {"SSL_CERT_DIR", "/some/dir"}};
  auto trust = TlsTrust::from_environment(lookup_in(both));
  EXPECT_EQ(trust.ca_file, "/some/file.pem");
  EXPECT_EQ(trust.ca_directory, "/some/dir");

  Variables dir_only{{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", "/some/dir"}};
  trust = TlsTrust::from_environment(lookup_in(dir_only));
  EXPECT_FALSE(trust.ca_file);
  EXPECT_EQ(trust.ca_directory, "/some/dir");

  Variables none;
  trust = TlsTrust::from_environment(lookup_in(none));
  EXPECT_FALSE(trust.ca_directory);
  if (trust.ca_file) {
    EXPECT_TRUE(std::ifstream(*trust.ca_file).good()) << *trust.ca_file;
  }
}

}  // namespace
}  // namespace vesk::http
