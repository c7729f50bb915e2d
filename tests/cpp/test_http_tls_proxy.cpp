// TLS trust and proxies of the HTTP client, both read from the environment
// when a Client is made, against reference services over loopback.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "http/client.hpp"
#include "http/tls.hpp"
#include "http_test_support.hpp"

namespace vesk::test {
namespace {

using http::ErrorKind;

// A forward proxy, a plain target and a TLS target: three service processes.
class HttpTlsProxy : public ::testing::Test {
 protected:
  // The three services are started once and shared by every test in the suite. Only the TLS target
  // serves HTTPS, and it provides its CA both as a file (ca_file) and as a directory (ca_dir).
  static void SetUpTestSuite() {
    proxy_ = std::make_unique<ServiceProcess>();
    target_ = std::make_unique<ServiceProcess>();
    tls_target_ = std::make_unique<ServiceProcess>(ServiceOptions{.https = true});
  }
  // Resetting the pointers destroys each ServiceProcess when the suite ends rather than at static
  // destruction. The order follows the order of creation.
  static void TearDownTestSuite() {
    proxy_.reset();
    target_.reset();
    tls_target_.reset();
  }
  // Each test first checks that all three services still run, printing their failure text if not,
  // then resets them. The tests below count recorded requests from zero, for example 2u, 1u and
  // 3u.
  void SetUp() override {
    for (auto* service : {proxy_.get(), target_.get(), tls_target_.get()}) {
      ASSERT_TRUE(service->running()) << service->failure();
      service->reset();
    }
  }

  static ServiceProcess& proxy() { return *proxy_; }
  static ServiceProcess& target() { return *target_; }
  static ServiceProcess& tls_target() { return *tls_target_; }

 private:
  // static inline lets these members be defined inside the class, with no separate definition at
  // namespace scope.
  static inline std::unique_ptr<ServiceProcess> proxy_;
  static inline std::unique_ptr<ServiceProcess> target_;
  static inline std::unique_ptr<ServiceProcess> tls_target_;
};

TEST_F(HttpTlsProxy, HttpsTrustsTheCertFileOfTheEnvironment) {
  ScopedEnvironment environment;
  // clear_http_settings removes the HTTP-related variables, so only SSL_CERT_FILE set here decides
  // trust. The client reads the environment when it is constructed.
  environment.clear_http_settings().set("SSL_CERT_FILE", tls_target().ca_file());
  http::Client client(bounded());
  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto answer = client.send(get("https://" + host + ":" + std::to_string(tls_target().port()) + "/_test/echo"));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->status, 200);
  }
  // The host name goes out in the TLS hello; an address does not.
  auto records = tls_target().requests();
  // There is one record per send, in send order, so the address request comes first and records[0]
  // has no server name.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].server_name, std::nullopt);
  EXPECT_EQ(records[1].server_name, "localhost");
}

TEST_F(HttpTlsProxy, HttpsVerifiesTheHostName) {
  ServiceProcess localhost_only(ServiceOptions{.https = true, .cert_names = "DNS:localhost"});
  ASSERT_TRUE(localhost_only.running()) << localhost_only.failure();
  ScopedEnvironment environment;
  environment.clear_http_settings().set("SSL_CERT_FILE", localhost_only.ca_file());
  http::Client client(bounded());
  const std::string port = std::to_string(localhost_only.port());
  auto named = client.send(get("https://localhost:" + port + "/_test/echo"));
  ASSERT_TRUE(named) << named.error().to_string();

  const std::string by_address = "https://127.0.0.1:" + port + "/_test/echo";
  auto unnamed = client.send(get(by_address));
  // The failure has kind Request and keeps the address URL. The extra process is destroyed when
  // the test returns.
  ASSERT_FALSE(unnamed) << "a certificate for localhost only was accepted for 127.0.0.1";
  EXPECT_EQ(unnamed.error().kind, ErrorKind::Request);
  EXPECT_EQ(unnamed.error().url, by_address);
  // (Its control routes are out of reach too: they go to 127.0.0.1.)
}

// The CA file and the CA directory are both trusted when both are set.
TEST_F(HttpTlsProxy, HttpsTrustsTheCertDirBesideAnotherCertFile) {
  // The system's bundle, which lacks the test CA.
  auto system_bundle = http::TlsTrust::from_environment([](const char*) { return std::nullopt; }).ca_file;
  // There are two runs: first with only SSL_CERT_DIR, then with the directory plus a CA file that
  // lacks the test CA. A lookup that finds no variable makes from_environment return the default
  // bundle. When there is none, the second run is skipped, after the first has already passed.
  for (bool with_file : {false, true}) {
    if (with_file && !system_bundle) GTEST_SKIP() << "no well-known CA bundle on this system";
    ScopedEnvironment environment;
    environment.clear_http_settings().set("SSL_CERT_DIR", tls_target().ca_dir());
    if (with_file) environment.set("SSL_CERT_FILE", *system_bundle);
    http::Client client(bounded());
    auto answer = client.send(get(tls_target().url("/_test/echo")));
    ASSERT_TRUE(answer) << with_file << ": " << answer.error().to_string();
    EXPECT_EQ(answer->status, 200);
  }
}

// mkdtemp fills in the XXXXXX in place, so it needs a writable buffer; data() on the std::string
// provides one. A null result means the directory could not be made.
TEST_F(HttpTlsProxy, HttpsFailsVerificationWithoutTheTestCa) {
  std::string empty_dir = (std::filesystem::temp_directory_path() / "vesk-empty-ca-XXXXXX").string();
  ASSERT_NE(::mkdtemp(empty_dir.data()), nullptr);  // unique: other test runs may share the machine
  // The first run has no trust settings at all; the second has a directory holding no
  // certificates. Both must fail with "certificate" somewhere in the message.
  for (bool with_empty_dir : {false, true}) {
    ScopedEnvironment environment;
    environment.clear_http_settings();
    if (with_empty_dir) environment.set("SSL_CERT_DIR", empty_dir);
    http::Client client(bounded());
    auto answer = client.send(get(tls_target().url("/_test/echo")));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Request);
    EXPECT_EQ(answer.error().url, tls_target().url("/_test/echo"));
    EXPECT_NE(answer.error().to_string().find("certificate"), std::string::npos) << answer.error().to_string();
  }
  // The request log is checked after both attempts, so neither refused handshake may have left a
  // record.
  std::filesystem::remove_all(empty_dir);
  // A refused handshake ends the exchange before any request is sent.
  EXPECT_TRUE(tls_target().requests().empty());
}

// Each of the four variable names is tried alone. The logs are cleared on every pass because the
// same services serve all four. At the proxy, the path is the full absolute URL of the target and
// proxied is true; at the target, proxied is false.
TEST_F(HttpTlsProxy, HttpGoesThroughTheProxyOfTheEnvironment) {
  for (const char* variable : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    proxy().clear_requests();
    target().clear_requests();
    ScopedEnvironment environment;
    environment.clear_http_settings().set(variable, proxy().base_url());
    http::Client client(bounded());
    auto answer = client.send(get(target().url("/_test/status/200?body=through")));
    ASSERT_TRUE(answer) << variable << ": " << answer.error().to_string();
    EXPECT_EQ(answer->body, "through");

    auto at_proxy = proxy().requests();
    ASSERT_EQ(at_proxy.size(), 1u) << variable;
    EXPECT_TRUE(at_proxy[0].proxied);
    EXPECT_EQ(at_proxy[0].path, target().url("/_test/status/200?body=through"));
    auto at_target = target().requests();
    ASSERT_EQ(at_target.size(), 1u) << variable;
    EXPECT_FALSE(at_target[0].proxied);
  }
}

// There are three ways to bypass the proxy: NO_PROXY listing the address, no_proxy set to *, and
// REQUEST_METHOD being set. In the last case the client ignores HTTP_PROXY. Each pass sends one
// direct request, hence 3u at the target after the loop.
TEST_F(HttpTlsProxy, NoProxyAndCgiRequestsGoDirect) {
  struct Case {
    const char* variable;
    const char* value;
  };
  for (Case bypass : {Case{"NO_PROXY", "127.0.0.1"}, Case{"no_proxy", "*"}, Case{"REQUEST_METHOD", "GET"}}) {
    ScopedEnvironment environment;
    environment.clear_http_settings().set("HTTP_PROXY", proxy().base_url()).set(bypass.variable, bypass.value);
    http::Client client(bounded());
    auto answer = client.send(get(target().url("/_test/echo")));
    ASSERT_TRUE(answer) << bypass.variable << ": " << answer.error().to_string();
    EXPECT_TRUE(proxy().requests().empty()) << bypass.variable;
  }
  EXPECT_EQ(target().requests().size(), 3u);
}

// direct is made before HTTP_PROXY is set and proxied after it; direct_copy is copied from direct
// while the variable is set and still must go direct. Later the variable is set again, yet direct
// and its copy still skip the proxy. That gives one proxy record, from proxied, and three target
// records, one per send.
TEST_F(HttpTlsProxy, EnvironmentIsReadOnceWhenTheClientIsMade) {
  std::optional<http::Client> direct;
  std::optional<http::Client> direct_copy;
  std::optional<http::Client> proxied;
  {
    ScopedEnvironment environment;
    environment.clear_http_settings();
    direct.emplace(bounded());
    environment.set("HTTP_PROXY", proxy().base_url());
    proxied.emplace(bounded());
    direct_copy.emplace(*direct);  // a copy keeps the settings of the original
  }
  ASSERT_TRUE(proxied->send(get(target().url("/_test/echo"))));
  EXPECT_EQ(proxy().requests().size(), 1u);
  ScopedEnvironment later;
  later.set("HTTP_PROXY", proxy().base_url());
  ASSERT_TRUE(direct->send(get(target().url("/_test/echo"))));
  ASSERT_TRUE(direct_copy->send(get(target().url("/_test/echo"))));
  EXPECT_EQ(proxy().requests().size(), 1u);
  EXPECT_EQ(target().requests().size(), 3u);
}

// The proxy records one CONNECT per tunnel, that is per connection: several
// requests from one client and its copies share one.
TEST_F(HttpTlsProxy, HttpsTunnelsThroughTheProxyAndReusesTheConnection) {
  ScopedEnvironment environment;
  environment.clear_http_settings()
      .set("HTTPS_PROXY", proxy().base_url())
      .set("SSL_CERT_FILE", tls_target().ca_file());
  http::Client client(bounded());
  http::Client copy = client;
  // Four sends alternate between the original and its copy. One CONNECT at the proxy shows that
  // they share one tunnel, and four target records show that every request passed through it.
  for (const http::Client* sender : {&client, &copy, &client, &copy}) {
    auto answer = sender->send(get(tls_target().url("/_test/echo")));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->status, 200);
  }

  auto at_proxy = proxy().requests();
  ASSERT_EQ(at_proxy.size(), 1u);
  EXPECT_EQ(at_proxy[0].method, "CONNECT");
  // A CONNECT names the target as host:port, not as a URL.
  EXPECT_EQ(at_proxy[0].path, "127.0.0.1:" + std::to_string(tls_target().port()));
  EXPECT_TRUE(at_proxy[0].proxied);
  auto at_target = tls_target().requests();
  ASSERT_EQ(at_target.size(), 4u);
  // Inside the tunnel the target sees ordinary requests, so none of them is marked proxied.
  for (const auto& record : at_target) EXPECT_FALSE(record.proxied);
}

}  // namespace
}  // namespace vesk::test
