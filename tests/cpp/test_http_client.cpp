// The HTTP client against the reference service over loopback sockets.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <latch>
#include <stop_token>
#include <thread>

#include "http/client.hpp"
#include "http_test_support.hpp"

namespace vesk::test {
namespace {

using http::ErrorKind;
using http::Method;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Runs against the service from the WithService base, whose service(), plain_client() and get()
// the tests below use.
class HttpClient : public WithService<> {};

TEST_F(HttpClient, EachMethodSendsItsBodyAsBytes) {
  auto client = plain_client();
  // The s literals keep the embedded NUL, which a plain string literal would cut off.
  for (const std::string& body : {"a\0b\xFF\r\n"s, ""s}) {
    for (Method method : {Method::Get, Method::Post, Method::Put}) {
      // Cleared on each pass so that exactly one request is recorded per send.
      service().clear_requests();
      http::Request request = get(service().url("/_test/echo"));
      request.method = method;
      request.body = body;
      auto answer = client.send(request);
      ASSERT_TRUE(answer) << answer.error().to_string();
      EXPECT_EQ(answer->status, 200);

      auto records = service().requests();
      ASSERT_EQ(records.size(), 1u);
      const auto& record = records[0];
      EXPECT_EQ(record.path, "/_test/echo");
      // A GET reaches the service with no body even though request.body was set.
      if (method == Method::Get) {
        EXPECT_EQ(record.method, "GET");
        EXPECT_EQ(record.body, "");
      } else {
        EXPECT_EQ(record.method, method == Method::Post ? "POST" : "PUT");
        EXPECT_EQ(record.body, body);
        // Content-Length counts raw bytes, including 0 for the empty body.
        EXPECT_EQ(record.header("Content-Length"), std::to_string(body.size()));
        EXPECT_FALSE(record.header("Content-Type")) << "no made-up form type";
        EXPECT_FALSE(record.header("Expect"));
      }
    }
  }
}

TEST_F(HttpClient, LargePutArrivesWhole) {
  auto client = plain_client();
  http::Request request = get(service().url("/_test/echo"));
  request.method = Method::Put;
  request.body.assign(3 << 20, 'x');  // above curl's threshold for "Expect: 100-continue"
  // A NUL in the middle shows that the body is not cut short at the first zero byte.
  request.body[12345] = '\0';
  ASSERT_TRUE(client.send(request));
  auto records = service().requests();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].body, request.body);
}

TEST_F(HttpClient, HeadersAsGivenAcceptDefault) {
  auto client = plain_client();
  http::Request request = get(service().url("/_test/echo"));
  // Headers go out exactly as given: an empty value, a tab inside a value, and two names that
  // differ only in case and are both sent.
  request.headers = {{"X-Project-Key", "key-1"}, {"X-Empty", ""}, {"X-Tab", "a\tb"}, {"x-twice", "1"}, {"X-Twice", "2"}};
  ASSERT_TRUE(client.send(request));

  // A lower-case accept header must replace the default Accept rather than be added beside it.
  request.headers = {{"accept", "application/json"}};
  ASSERT_TRUE(client.send(request));

  auto records = service().requests();
  ASSERT_EQ(records.size(), 2u);
  const auto& first = records[0];
  EXPECT_EQ(first.header("Accept"), "*/*");
  EXPECT_EQ(first.header("X-Project-Key"), "key-1");
  EXPECT_EQ(first.header("X-Empty"), "");
  EXPECT_EQ(first.header("X-Tab"), "a\tb");
  int twice = 0;
  for (const auto& [name, value] : first.headers) twice += name == "x-twice" || name == "X-Twice";
  EXPECT_EQ(twice, 2);
  EXPECT_FALSE(first.header("Accept-Encoding")) << "no decompression offered";

  int accepts = 0;
  for (const auto& [name, value] : records[1].headers) accepts += name == "accept" || name == "Accept";
  EXPECT_EQ(accepts, 1);
  EXPECT_EQ(records[1].header("Accept"), "application/json");
}

TEST_F(HttpClient, JsonPostAddsContentTypeUnlessGiven) {
  auto client = plain_client();
  // The second call supplies its own lower-case content-type, which must win over the default
  // application/json.
  ASSERT_TRUE(client.send(http::json_post(service().url("/_test/echo"), R"({"a":1})")));
  ASSERT_TRUE(client.send(
      http::json_post(service().url("/_test/echo"), "{}", {{"content-type", "application/vnd.x+json"}})));
  auto records = service().requests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].method, "POST");
  EXPECT_EQ(records[0].header("Content-Type"), "application/json");
  EXPECT_EQ(records[0].body, R"({"a":1})");
  EXPECT_EQ(records[1].header("Content-Type"), "application/vnd.x+json");
}

TEST_F(HttpClient, StatusHeadersAndBodyOfTheAnswer) {
  auto client = plain_client();
  // The query tells the service which status, body and content type to answer with; %20 in the
  // query decodes to a space.
  auto missing = client.send(get(service().url("/_test/status/404?body=no%20such%20thing&type=text/plain")));
  ASSERT_TRUE(missing) << missing.error().to_string();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->status_text(), "404 Not Found");
  EXPECT_EQ(missing->body, "no such thing");
  EXPECT_EQ(missing->header("content-TYPE"), "text/plain");
  // "no such thing" is 13 bytes.
  EXPECT_EQ(missing->header("Content-Length"), "13");
  EXPECT_FALSE(missing->body_error);

  auto odd = client.send(get(service().url("/_test/status/599")));
  ASSERT_TRUE(odd);
  // A code with no known reason phrase gets this placeholder text.
  EXPECT_EQ(odd->status_text(), "599 <unknown status code>");
  EXPECT_FALSE(odd->header("Content-Type"));

  // The service returns the single byte e9, declared as latin1. body keeps the raw byte, and
  // text() converts it to the two UTF-8 bytes C3 A9.
  auto latin1 = client.send(get(service().url("/_test/bytes?hex=e9&type=text/plain%3B%20charset%3Dlatin1")));
  ASSERT_TRUE(latin1);
  EXPECT_EQ(latin1->body, "\xE9");
  EXPECT_EQ(latin1->text(), "\xC3\xA9");
}

TEST_F(HttpClient, FollowsTenRedirectsButNotEleven) {
  auto client = plain_client();
  auto ten = client.send(get(service().url("/_test/redirect/10")));
  ASSERT_TRUE(ten) << ten.error().to_string();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "done");
  // redirect/N leads to redirect/N-1, and the answer's url is the last hop reached.
  EXPECT_EQ(ten->url, service().url("/_test/redirect/0"));

  auto eleven = client.send(get(service().url("/_test/redirect/11")));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, ErrorKind::Redirect);
  // The error names redirect/1, the URL whose redirect would have been the eleventh hop.
  EXPECT_EQ(eleven.error().to_string(),
            "error following redirect for url (" + service().url("/_test/redirect/1") + "): too many redirects");
}

TEST_F(HttpClient, RedirectToANonHttpUrlIsARedirectError) {
  auto client = plain_client();
  // The Location value, an ftp URL, is percent-encoded into the query string.
  const std::string url = service().url("/_test/status/302?location=ftp%3A%2F%2F127.0.0.1%2Ffile");
  auto answer = client.send(get(url));
  ASSERT_FALSE(answer) << answer->status;
  EXPECT_EQ(answer.error().kind, ErrorKind::Redirect);
  EXPECT_EQ(answer.error().to_string(),
            "error following redirect for url (" + url + "): redirect location is not a usable http or https URL");
}

// A 302 turns the POST into a body-less GET and drops Content-Type, while other headers such as
// X-Keep carry over.
TEST_F(HttpClient, PostRedirectedBy302BecomesGetWithoutBody) {
  auto client = plain_client();
  http::Request request = get(service().url("/_test/redirect/1"));
  request.method = Method::Post;
  request.body = "payload";
  request.headers = {{"Content-Type", "text/plain"}, {"X-Keep", "yes"}};
  auto answer = client.send(request);
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->body, "done");

  auto records = service().requests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].method, "POST");
  EXPECT_EQ(records[0].body, "payload");
  EXPECT_EQ(records[1].method, "GET");
  EXPECT_EQ(records[1].path, "/_test/redirect/0");
  EXPECT_EQ(records[1].body, "");
  EXPECT_FALSE(records[1].header("Content-Type"));
  EXPECT_EQ(records[1].header("X-Keep"), "yes");
}

TEST_F(HttpClient, UnusableUrlIsABuilderError) {
  auto client = plain_client();
  // Unparsable, hostless, non-http, containing a space, and relative; each must fail before any
  // connection, with the URL repeated in the error.
  for (const char* url : {"not a url", "http://", "ftp://127.0.0.1/file", "http://exa mple.com/", "/relative/path"}) {
    auto answer = client.send(get(url));
    ASSERT_FALSE(answer) << url;
    EXPECT_EQ(answer.error().kind, ErrorKind::Builder) << url;
    EXPECT_EQ(answer.error().url, url);
    EXPECT_TRUE(answer.error().to_string().starts_with("builder error for url ("s + url + "): "))
        << answer.error().to_string();
  }
}

TEST_F(HttpClient, BadHeaderFailsBeforeAnythingIsSent) {
  auto client = plain_client();
  // Values holding LF, CR, NUL or DEL, a name containing a space, and an empty name.
  const http::Header bad[] = {{"X-Key", "line\nfeed"}, {"X-Key", "carriage\rreturn"}, {"X-Key", "nul\0"s},
                              {"X-Key", "del\x7F"},    {"Bad Name", "v"},              {"", "v"}};
  for (const auto& header : bad) {
    http::Request request = get(service().url("/_test/echo"));
    request.method = Method::Post;
    request.headers = {{"Content-Type", "application/json"}, header};
    auto answer = client.send(request);
    ASSERT_FALSE(answer) << header.name;
    EXPECT_EQ(answer.error().kind, ErrorKind::Builder);
    EXPECT_TRUE(answer.error().to_string().starts_with("builder error")) << answer.error().to_string();
  }
  // None of the bad requests reached the service.
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(HttpClient, ClientTimeLimitAndRequestOverride) {
  auto limited = plain_client({.timeout = 300ms});
  auto slow = limited.send(get(service().url("/_test/slow?seconds=3")));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, ErrorKind::Request);
  EXPECT_EQ(slow.error().to_string(),
            "error sending request for url (" + service().url("/_test/slow?seconds=3") + "): operation timed out");

  http::Request longer = get(service().url("/_test/slow?seconds=0.5"));
  // A per-request limit longer than the client's 300 ms takes precedence, so the 0.5 s answer
  // arrives.
  longer.timeout = 10s;
  auto answer = limited.send(longer);
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->body, "slow");

  auto longer_limit = plain_client({.timeout = 60s});
  http::Request shorter = get(service().url("/_test/slow?seconds=3"));
  // A per-request limit shorter than the client's 60 s also takes precedence.
  shorter.timeout = 300ms;
  auto cut = longer_limit.send(shorter);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().cause, "operation timed out");
}

TEST_F(HttpClient, TruncatedBodyGivesResponseWithBodyError) {
  auto client = plain_client();
  // This answer still counts as a response: the status and the bytes received are kept, and the
  // failure is reported in body_error.
  auto answer = client.send(get(service().url("/_test/truncated")));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "0123456789");
  ASSERT_TRUE(answer->body_error);
  EXPECT_EQ(answer->body_error->kind, ErrorKind::Body);
  EXPECT_TRUE(answer->body_error->to_string().starts_with("request or response body error: "));
  // text() gives this fixed string when the body has an error.
  EXPECT_EQ(answer->text(), "Unknown error");

  // the handle goes back to the pool and serves the next request
  auto next = client.send(get(service().url("/_test/status/200?body=ok")));
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_EQ(next->body, "ok");
}

TEST_F(HttpClient, DroppedConnectionBeforeTheHeadIsARequestError) {
  auto client = plain_client();
  // The service drops the connection on the next request to this path, and count 1 lets the retry
  // at the end succeed.
  service().fault({{"path", "/_test/echo"}, {"count", 1}, {"drop", true}});
  auto dropped = client.send(get(service().url("/_test/echo")));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, ErrorKind::Request);
  EXPECT_EQ(dropped.error().url, service().url("/_test/echo"));
  EXPECT_TRUE(dropped.error().cause && !dropped.error().cause->empty());
  EXPECT_TRUE(client.send(get(service().url("/_test/echo"))));
}

TEST_F(HttpClient, RefusedConnectionIsARequestError) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(listener);  // bound, never listened: nothing accepts on this port now
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";

  auto answer = plain_client().send(get(url));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::Request);
  EXPECT_TRUE(answer.error().to_string().starts_with("error sending request for url (" + url + "): "))
      << answer.error().to_string();
}

TEST_F(HttpClient, StopFromAnotherThreadAbortsTheRequest) {
  auto client = plain_client();
  std::stop_source stop;
  http::Request request = get(service().url("/_test/slow?seconds=20"));
  // The same token stays on the request, so the later send starts with the stop already requested.
  request.cancel = stop.get_token();
  std::jthread canceller([&stop] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto answer = client.send(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::Request);
  EXPECT_EQ(answer.error().cause, "operation aborted");

  // a request whose stop was asked before it started sends nothing
  service().clear_requests();
  request.url = service().url("/_test/echo");
  auto never = client.send(request);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().cause, "operation aborted");
  EXPECT_TRUE(service().requests().empty());
}

// The original goes while its copies are still sending: the pool lives on
// with the last copy.
TEST_F(HttpClient, CopiesShareOnePoolAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kRequests = 10;
  std::atomic<int> succeeded{0};
  // Counts the main thread as well, so that no worker sends until the main thread arrives, which
  // happens only after the original client has been destroyed.
  std::latch started(kThreads + 1);
  {
    // Declared outside the client's scope, so the jthreads join only when this outer block ends.
    std::vector<std::jthread> threads;
    {
      auto client = plain_client();
      for (int t = 0; t < kThreads; ++t) {
        // Each thread captures its own copy of the client by value.
        threads.emplace_back([copy = client, t, &succeeded, &started] {
          started.arrive_and_wait();
          for (int i = 0; i < kRequests; ++i) {
            std::string body = std::to_string(t) + "-" + std::to_string(i);
            auto answer = copy.send(get(service().url("/_test/status/200?body=" + body)));
            if (answer && answer->body == body) ++succeeded;
          }
        });
      }
    }
    started.arrive_and_wait();
  }
  // Read after the jthreads have joined, so every increment has already happened.
  EXPECT_EQ(succeeded.load(), kThreads * kRequests);
}

}  // namespace
}  // namespace vesk::test
