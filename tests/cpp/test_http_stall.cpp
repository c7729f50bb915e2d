// The client's connect and stall limits against peers that stop sending: a
// transfer ends once nothing moves for the stall limit, never while bytes
// keep coming, however slowly.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/client.hpp"
#include "http_test_support.hpp"

namespace vesk::test {
namespace {

using http::ErrorKind;
using namespace std::chrono_literals;

constexpr auto kStallLimit = 300ms;

class HttpStall : public WithService<> {
 protected:
  static http::Client stall_limited_client() {
    return plain_client({.timeout = kTestRequestLimit, .stall_timeout = kStallLimit});
  }
  // Eight bytes, whose body the faults below pace.
  static std::string bytes_url() { return service().url("/_test/bytes?hex=3031323334353637"); }
};

TEST_F(HttpStall, StalledHeadIsARequestTimeoutNotACancellation) {
  service().fault({{"path", "/_test/echo"}, {"delay", 1.5}});
  auto answer = stall_limited_client().send(get(service().url("/_test/echo")));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::Request);
  EXPECT_EQ(answer.error().to_string(),
            "error sending request for url (" + service().url("/_test/echo") + "): operation timed out");
}

TEST_F(HttpStall, StalledBodyIsABodyErrorAfterTheHead) {
  service().fault({{"path", "/_test/bytes"}, {"bodyPause", 1.5}});
  auto answer = stall_limited_client().send(get(bytes_url()));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "0123");
  ASSERT_TRUE(answer->body_error);
  EXPECT_EQ(answer->body_error->to_string(), "request or response body error: operation timed out");
}

TEST_F(HttpStall, SlowBodyThatKeepsMovingIsNeverCut) {
  // One byte every 200 ms: the whole body takes far longer than the limit.
  service().fault({{"path", "/_test/bytes"}, {"bodyPause", 0.2}, {"bodyPiece", 1}});
  auto answer = plain_client({.timeout = kTestRequestLimit, .stall_timeout = 600ms}).send(get(bytes_url()));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_FALSE(answer->body_error) << answer->body_error->to_string();
  EXPECT_EQ(answer->body, "01234567");
}

// A socket that listens but never accepts: the kernel completes the TCP
// handshake, nobody ever answers the TLS hello.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(HttpConnectLimit, UnansweredTlsHandshakeEndsAtTheConnectLimit) {
  SilentListener listener;
  ASSERT_NE(listener.port(), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/x";
  // Only the connect limit is short: the stall limit alone would wait far
  // longer than the bound below.
  auto client = plain_client({.timeout = kTestRequestLimit, .connect_timeout = 300ms, .stall_timeout = 30s});
  const auto started = std::chrono::steady_clock::now();
  auto answer = client.send(get(url));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().to_string(), "error sending request for url (" + url + "): operation timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace vesk::test
