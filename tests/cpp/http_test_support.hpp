#pragma once
// Helpers of the HTTP client tests.

#include <memory>

#include <gtest/gtest.h>

#include "http/client.hpp"
#include "scoped_environment.hpp"
#include "service_process.hpp"

namespace vesk::test {

// A client made with no proxy or CA settings from the environment, plus the
// ones given.
inline http::Client client_with(ScopedEnvironment& environment, http::ClientOptions options = {}) {
  environment.clear_http_settings();
  return http::Client(options);
}

// Tests bound every request unless they set their own limit, so that a
// fault of the client or the service fails a test instead of hanging the run.
inline constexpr std::chrono::seconds kTestRequestLimit{60};

inline http::ClientOptions bounded() { return http::ClientOptions{kTestRequestLimit}; }

inline http::Client plain_client(http::ClientOptions options = bounded()) {
  ScopedEnvironment environment;
  return client_with(environment, options);
}

inline http::Request get(std::string url) {
  http::Request request;
  request.url = std::move(url);
  return request;
}

// One service per test suite: starting Python for every test is slow.
template <bool Https = false>
class WithService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = std::make_unique<ServiceProcess>(ServiceOptions{.https = Https}); }
  static void TearDownTestSuite() { service_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(service_->running()) << service_->failure();
    service_->reset();
  }
  static ServiceProcess& service() { return *service_; }

 private:
  static inline std::unique_ptr<ServiceProcess> service_;
};

}  // namespace vesk::test
