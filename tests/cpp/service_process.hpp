#pragma once
// The reference service of tests/service in a child process, for tests that
// talk HTTP over real sockets.
//
//   vesk::test::ServiceProcess service;              // starts it, waits for its port
//   ASSERT_TRUE(service.running()) << service.failure();
//   client.send({.url = service.url("/_test/echo")});
//   auto records = service.requests();               // what it received
//
// The process ends when the object goes (SIGTERM, then SIGKILL), and also
// when the test process dies: its stdin is a pipe that only we hold open.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/client.hpp"

namespace vesk::test {

struct ServiceOptions {
  bool https = false;  // TLS only, with a test CA made for this process (ca_file())
  std::string cert_names = "";  // subjectAltName of the server certificate; "" for the service's default
  std::string project_id = "proj-test";
  std::string project_key = "key-test";
};

// One request as the service recorded it.
struct RecordedRequest {
  std::string method;
  std::string path;  // as sent: an absolute URL when it came through as a proxy
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool proxied = false;
  std::optional<std::string> server_name;  // the host name sent in the TLS hello

  // First header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

class ServiceProcess {
 public:
  explicit ServiceProcess(ServiceOptions options = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool running() const { return pid_ > 0 && port_ > 0; }
  const std::string& failure() const { return failure_; }  // why it did not start

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>" (https with TLS)
  std::string url(std::string_view path) const { return base_url() + std::string(path); }
  std::string manage_url() const { return url("/v1/manage"); }
  const std::string& ca_file() const { return ca_file_; }  // the CA to trust in TLS mode
  std::string ca_dir() const { return cert_dir_ + "/ca-dir"; }  // the same CA under its hashed name

  // The control routes. Each fails the current test when the service does
  // not answer 200, and then returns null.
  nlohmann::json control(http::Method method, std::string_view route, const nlohmann::json& body = {}) const;
  void reset() const { control(http::Method::Post, "reset"); }
  void fault(const nlohmann::json& spec) const { control(http::Method::Post, "fault", spec); }
  void clear_requests() const { control(http::Method::Post, "requests/clear"); }
  std::vector<RecordedRequest> requests() const;

  // Stops the process now; the destructor does the same.
  void stop();

 private:
  ServiceOptions options_;
  std::string failure_;
  std::string cert_dir_;
  std::string ca_file_;
  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::optional<http::Client> control_client_;  // trusts the test CA, no proxy
};

}  // namespace vesk::test
