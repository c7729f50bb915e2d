/*
 * Runs the Python test service as a child process and talks to it over HTTP. The constructor
 * spawns the interpreter with pipes on its stdin and stdout, and waits for a "PORT " line to learn
 * the port it bound. It then builds a control client. Any failure is recorded in failure_, and the
 * object is left without a control client. control() calls the service's /_control/ routes, and
 * requests() turns the recorded requests into RecordedRequest values. stop() undoes each step and
 * runs again from the destructor, so it must cope with a partly built object.
 */
#include "service_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "scoped_environment.hpp"

// The child gets this environment at spawn time, so it inherits the test process's variables as
// they stand then.
extern char** environ;

namespace vesk::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(30);  // certificate generation included
constexpr auto kStopTimeout = std::chrono::seconds(10);
constexpr auto kControlTimeout = std::chrono::seconds(30);

std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned int bits = 0;
  int count = 0;
  // Each character adds six bits, and a byte is emitted once eight are pending: four characters
  // give 24 bits and three bytes, while three characters before an "=" give 18 bits, two bytes and
  // two unused bits. Bits shifted out of the unsigned int are never read.
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;  // padding
    bits = (bits << 6) | static_cast<unsigned int>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Reads lines from `fd` until one starts with `prefix`, or the deadline.
std::optional<std::string> read_line_starting(int fd, std::string_view prefix, Clock::time_point deadline) {
  std::string pending;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd, POLLIN, 0};
    // The wait is at least 1 ms, so a remainder that rounds down to 0 does not become a
    // non-blocking check.
    int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 1)));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout or a poll error other than EINTR ends the search with nothing.
    if (ready <= 0) return std::nullopt;
    char buffer[256];
    // One byte at a time: nothing after the wanted line is taken from the pipe.
    ssize_t got = ::read(fd, buffer, 1);
    // End of file, which means the child closed stdout, or a read error also ends the search.
    if (got <= 0) return std::nullopt;
    if (buffer[0] != '\n') {
      pending += buffer[0];
      continue;
    }
    // Lines without the prefix are dropped; a match returns the rest of the line, so "PORT 8123"
    // gives "8123".
    if (std::string_view(pending).starts_with(prefix)) return pending.substr(prefix.size());
    pending.clear();
  }
  return std::nullopt;
}

std::string make_temp_dir() {
  // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the path of the created
  // directory; an empty result tells the constructor it failed.
  std::string pattern = (std::filesystem::temp_directory_path() / "vesk-service-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Names compare without regard to case, and the first match wins when a header repeats.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return std::nullopt;
}

ServiceProcess::ServiceProcess(ServiceOptions options) : options_(std::move(options)) {
  // Port 0 lets the service pick a free port, which it then reports on stdout.
  std::vector<std::string> args = {VESK_TEST_PYTHON, std::string(VESK_TEST_SERVICE_DIR) + "/server.py",
                                   "--port", "0", "--project-id", options_.project_id,
                                   "--project-key", options_.project_key};
  if (options_.https) {
    cert_dir_ = make_temp_dir();
    if (cert_dir_.empty()) {
      failure_ = "cannot make a directory for the certificates";
      return;
    }
    ca_file_ = cert_dir_ + "/ca.pem";
    args.insert(args.end(), {"--https", "--cert-dir", cert_dir_});
    if (!options_.cert_names.empty()) args.insert(args.end(), {"--cert-names", options_.cert_names});
  }

  int in_pipe[2];
  int out_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child, except the copies that dup2 places on its
  // stdin and stdout, which do not carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return;
  }
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    failure_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  // stop() closes both pipes here; pid_ is still -1, so no signal is sent.
  if (spawned != 0) {
    failure_ = std::string("cannot start ") + VESK_TEST_PYTHON + ": " + std::strerror(spawned);
    stop();
    return;
  }
  pid_ = pid;

  auto port = read_line_starting(stdout_fd_, "PORT ", Clock::now() + kStartTimeout);
  if (!port) {
    failure_ = "the service did not report its port";
    stop();
    return;
  }
  // atoi gives 0 if the line holds no number.
  port_ = std::atoi(port->c_str());

  // The scope ends with the constructor, so the cleared proxy variables and SSL_CERT_FILE, which
  // points at the service's CA, are in effect only while the control client is built.
  ScopedEnvironment environment;
  environment.clear_http_settings();
  if (options_.https) environment.set("SSL_CERT_FILE", ca_file_);
  control_client_.emplace(http::ClientOptions{kControlTimeout});
}

ServiceProcess::~ServiceProcess() { stop(); }

std::string ServiceProcess::base_url() const {
  return std::string(options_.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

nlohmann::json ServiceProcess::control(http::Method method, std::string_view route, const nlohmann::json& body) const {
  if (!control_client_) {
    ADD_FAILURE() << "the service is not running: " << failure_;
    // ADD_FAILURE lets the test go on, and callers receive a null JSON value.
    return nullptr;
  }
  http::Request request;
  request.method = method;
  request.url = url("/_control/") + std::string(route);
  if (method != http::Method::Get) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body.is_null() ? std::string() : body.dump();
  }
  auto answer = control_client_->send(request);
  if (!answer) {
    ADD_FAILURE() << "control " << route << ": " << answer.error().to_string();
    return nullptr;
  }
  if (answer->status != 200) {
    ADD_FAILURE() << "control " << route << " answered " << answer->status << ": " << answer->body;
    return nullptr;
  }
  // With exceptions off, a body that is not JSON yields a discarded value instead of a throw.
  return nlohmann::json::parse(answer->body, nullptr, false);
}

std::vector<RecordedRequest> ServiceProcess::requests() const {
  std::vector<RecordedRequest> records;
  nlohmann::json answer = control(http::Method::Get, "requests");
  if (!answer.is_array()) return records;
  for (const auto& entry : answer) {
    RecordedRequest record;
    record.method = entry.value("method", "");
    record.path = entry.value("path", "");
    for (const auto& header : entry.value("headers", nlohmann::json::array())) {
      record.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
    }
    // The body arrives base64-encoded inside the JSON answer and is decoded back to raw bytes.
    record.body = base64_decode(entry.value("body", ""));
    record.proxied = entry.value("proxied", false);
    if (auto name = entry.find("serverName"); name != entry.end() && name->is_string()) {
      record.server_name = name->get<std::string>();
    }
    records.push_back(std::move(record));
  }
  return records;
}

void ServiceProcess::stop() {
  // Dropping the client first makes control() report the service as not running from here on.
  control_client_.reset();
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    auto deadline = Clock::now() + kStopTimeout;
    bool reaped = false;
    while (!reaped && Clock::now() < deadline) {
      pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
      // An error other than EINTR, such as no such child, also ends the loop. Otherwise the child
      // is polled every 10 ms until kStopTimeout, then killed and waited for without a limit.
      reaped = done == pid_ || (done < 0 && errno != EINTR);
      if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdout_fd_ = -1;
  if (!cert_dir_.empty()) {
    std::error_code ignored;
    // An error_code keeps a failed removal from throwing, and the failure is ignored.
    std::filesystem::remove_all(cert_dir_, ignored);
    cert_dir_.clear();
  }
  // With every handle reset, a second call does nothing more, which lets the destructor call this
  // after an explicit stop.
  port_ = 0;
}

}  // namespace vesk::test
