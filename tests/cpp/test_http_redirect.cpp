// Where a redirect answer leads: method, body and headers of the next request.

#include <gtest/gtest.h>

#include "http/redirect.hpp"
#include "http/url.hpp"

namespace vesk::http {
namespace {

// On a parse failure this records a test failure and returns a default ParsedUrl, so the calling
// test can still go on.
ParsedUrl url_of(std::string_view text) {
  auto parsed = parse_request_url(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : ParsedUrl{};
}

// A POST to a non-default port carrying a JSON body, a credential header and one plain header.
Hop post_hop() {
  return Hop{Method::Post, url_of("http://a.example:8080/start?x=1"),
             {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}, {"X-Keep", "1"}},
             "{\"a\":1}"};
}

// An exact, case-sensitive match, so each check looks for a name spelled as it was given.
bool has(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (header.name == name) return true;
  }
  return false;
}

struct StatusCase {
  int status;
  Method from;
  Method to;
  bool keeps_body;
};

class RedirectStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RedirectStatus, MethodAndBody) {
  const auto& c = GetParam();
  Hop current = post_hop();
  current.method = c.from;
  // A GET starts with no body, so the expected body in that case is empty.
  if (c.from == Method::Get) current.body = {};
  auto step = redirect_target(current, c.status, {{"Location", "/next"}});
  ASSERT_TRUE(step && *step);
  const auto& next = *step;
  // The relative Location /next is resolved against the current scheme, host and port.
  EXPECT_EQ(next->url.text, "http://a.example:8080/next");
  EXPECT_EQ(next->method, c.to);
  EXPECT_EQ(next->body, c.keeps_body ? current.body : "");
  // Content-Type travels with the body: kept when the body is kept, dropped when it is not.
  EXPECT_EQ(has(next->headers, "Content-Type"), c.keeps_body);
  EXPECT_TRUE(has(next->headers, "X-Keep"));
  EXPECT_TRUE(has(next->headers, "Authorization")) << "same host and port";
}

// 301, 302 and 303 turn a POST into a body-less GET, 303 also does this to a PUT, and 307 and 308
// keep both the method and the body.
INSTANTIATE_TEST_SUITE_P(Http, RedirectStatus,
                         ::testing::Values(StatusCase{301, Method::Post, Method::Get, false},
                                           StatusCase{302, Method::Post, Method::Get, false},
                                           StatusCase{303, Method::Post, Method::Get, false},
                                           StatusCase{303, Method::Put, Method::Get, false},
                                           StatusCase{307, Method::Post, Method::Post, true},
                                           StatusCase{308, Method::Put, Method::Put, true},
                                           StatusCase{302, Method::Get, Method::Get, false}));

// The final answer, a redirect to follow, or a redirect that cannot be followed.
enum class Step { Final, Follow, Unusable };

// An error means the redirect cannot be followed, an empty optional means the final answer, and a
// hop means a redirect to follow.
Step step_of(const Result<std::optional<Hop>, std::string>& step) {
  if (!step) return Step::Unusable;
  return *step ? Step::Follow : Step::Final;
}

TEST(HttpRedirect, OnlyRedirectStatusesWithALocationLeadOn) {
  Hop current = post_hop();
  EXPECT_EQ(step_of(redirect_target(current, 200, {{"Location", "/next"}})), Step::Final);
  EXPECT_EQ(step_of(redirect_target(current, 300, {{"Location", "/next"}})), Step::Final);
  // 300 and 304 count as final even when they carry a Location.
  EXPECT_EQ(step_of(redirect_target(current, 304, {{"Location", "/next"}})), Step::Final);
  EXPECT_EQ(step_of(redirect_target(current, 302, {})), Step::Final);
  auto lower_case = redirect_target(current, 302, {{"location", "other"}});
  ASSERT_EQ(step_of(lower_case), Step::Follow);
  // The lower-case header name is still found, and "other" resolves against /start to /other.
  EXPECT_EQ((*lower_case)->url.text, "http://a.example:8080/other");
}

TEST(HttpRedirect, LocationThatIsNoHttpUrlCannotBeFollowed) {
  Hop current = post_hop();
  // A non-http scheme, an unclosed IPv6 bracket, and a mailto address.
  for (const char* location : {"ftp://a.example/file", "http://[broken", "mailto:a@b.example"}) {
    auto step = redirect_target(current, 307, {{"Location", location}});
    ASSERT_EQ(step_of(step), Step::Unusable) << location;
    EXPECT_EQ(step.error(), "redirect location is not a usable http or https URL");
  }
}

TEST(HttpRedirect, LocationIsResolvedAndEncoded) {
  Hop current = post_hop();
  auto absolute = redirect_target(current, 307, {{"Location", "https://b.example/p?q=1"}});
  ASSERT_TRUE(absolute && *absolute);
  EXPECT_EQ((*absolute)->url.text, "https://b.example/p?q=1");
  EXPECT_EQ((*absolute)->url.scheme, "https");
  auto spaced = redirect_target(current, 307, {{"Location", "/a path"}});
  ASSERT_TRUE(spaced && *spaced);
  // The space in the path is percent-encoded.
  EXPECT_EQ((*spaced)->url.text, "http://a.example:8080/a%20path");
}

// Credentials go only to the origin (scheme, host and port) they were given for.
struct OriginCase {
  const char* name;
  const char* from;
  const char* location;
  bool keeps_credentials;
};

class RedirectCredentials : public ::testing::TestWithParam<OriginCase> {};

// The credential names are given in mixed case, so stripping them must match names regardless of
// case.
TEST_P(RedirectCredentials, StayWithTheirOrigin) {
  const auto& c = GetParam();
  Hop current{Method::Post, url_of(c.from),
              {{"x-project-key", "k"}, {"Authorization", "Bearer t"}, {"COOKIE", "s=1"}, {"X-Keep", "1"}},
              "{}"};
  auto next = redirect_target(current, 307, {{"Location", c.location}});
  ASSERT_TRUE(next && *next);
  const auto& headers = (*next)->headers;
  for (const char* credential : {"x-project-key", "Authorization", "COOKIE"}) {
    EXPECT_EQ(has(headers, credential), c.keeps_credentials) << credential;
  }
  EXPECT_TRUE(has(headers, "X-Keep"));
}

// An explicit :443 on https is the same origin as no port, and the host compares without regard to
// case. A different host, port or scheme, or 80 against 8080, drops the credentials.
INSTANTIATE_TEST_SUITE_P(
    Http, RedirectCredentials,
    ::testing::Values(OriginCase{"SamePath", "https://a.example/v1/manage", "/v1/other", true},
                      OriginCase{"SameOriginSpelledOut", "https://a.example/x", "https://a.example:443/y", true},
                      OriginCase{"HostInOtherCase", "http://a.example:8080/x", "http://A.Example:8080/x?moved=1", true},
                      OriginCase{"OtherHost", "http://a.example:8080/x", "http://b.example:8080/x", false},
                      OriginCase{"OtherHostInOtherCase", "http://a.example:8080/x", "http://B.EXAMPLE:8080/x", false},
                      OriginCase{"OtherPort", "http://a.example:8080/x", "http://a.example:9090/x", false},
                      OriginCase{"DefaultPort", "http://a.example:8080/x", "http://a.example/x", false},
                      OriginCase{"HttpsToHttp", "https://a.example:8443/x", "http://a.example:8443/x", false},
                      OriginCase{"HttpToHttps", "http://a.example:8443/x", "https://a.example:8443/x", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpRedirect, CredentialsThatLeftTheOriginDoNotComeBack) {
  Hop current{Method::Get, url_of("http://a.example/x"), {{"X-Project-Key", "k"}}, ""};
  auto away = redirect_target(current, 302, {{"Location", "http://b.example/y"}});
  ASSERT_TRUE(away && *away);
  // The second hop starts from the stripped headers, so returning to the first origin does not
  // bring the key back.
  auto back = redirect_target(**away, 302, {{"Location", "http://a.example/x"}});
  ASSERT_TRUE(back && *back);
  EXPECT_FALSE(has((*back)->headers, "X-Project-Key"));
}

}  // namespace
}  // namespace vesk::http
