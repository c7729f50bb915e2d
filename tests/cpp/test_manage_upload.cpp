// The bulk upload against the reference service: one PUT per attempt, the
// retries and their pauses (shortened), and which answers end them.
#include <gtest/gtest.h>

#include "manage/upload.hpp"
#include "test_manage_support.hpp"

namespace vesk::manage::helpers {
namespace {

using namespace std::chrono_literals;
using test::ManageTest;

class ManageUpload : public ManageTest {
 protected:
  // 15 bytes, which the service rejects as shorter than its header; that rejection drives the 400
  // in the first test.
  static constexpr std::string_view kPayload = "VESK payload \x01\x02";

  // The defaults are a 50 ms first retry pause and 60 s per attempt, and each call sends its own
  // copy of the payload.
  Status<cloud::CloudError> upload(std::string url, UploadSettings settings = {50ms, std::chrono::seconds(60)}) {
    return upload_with_retries(client_, std::move(url), std::string(kPayload), settings);
  }
  // The PUTs the service received, with their arrival times.
  static std::vector<nlohmann::json> puts() { return records_with_path("/upload/"); }
  // The difference between the "time" fields that the service recorded for two requests, in
  // seconds.
  static double seconds_between(const nlohmann::json& a, const nlohmann::json& b) {
    return b.at("time").get<double>() - a.at("time").get<double>();
  }

  http::Client client_ = test::plain_client();
};

TEST_F(ManageUpload, OnePutWithOnlyTheContentTypeAndThePayload) {
  // A payload that the service cannot read answers 400: a 4xx ends at once.
  auto uploaded = upload(service().url("/upload/job-x?sig=a%2Fb"));
  ASSERT_FALSE(uploaded.ok());
  EXPECT_TRUE(uploaded.error().is<cloud::UploadFailed>());
  EXPECT_EQ(uploaded.error().to_string(), "Upload failed: HTTP 400 Bad Request: malformed payload: payload of 15 bytes is shorter than its "
            "20-byte header");
  const auto requests = service().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].path, "/upload/job-x?sig=a%2Fb");
  EXPECT_EQ(requests[0].body, kPayload);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
  // The project key used by make_client is not sent with uploads. Only the four headers below
  // appear, in that order.
  EXPECT_EQ(requests[0].header("X-Project-Key"), std::nullopt);
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept", "Content-Type", "Content-Length"}));
}

// Three 500s use up all attempts. The gaps of at least 50 ms and then 100 ms show that the second
// pause is twice the first.
TEST_F(ManageUpload, ServerErrorsAreRetriedAfterGrowingPauses) {
  service().fault({{"path", "/upload/"}, {"count", 3}, {"status", 500}, {"body", "try later"}});
  auto uploaded = upload(service().url("/upload/job-x"));
  ASSERT_FALSE(uploaded.ok());
  EXPECT_EQ(uploaded.error().to_string(),
            "Upload failed: Failed after 3 retries: HTTP 500 Internal Server Error: try later");
  const auto attempts = puts();
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_GE(seconds_between(attempts[0], attempts[1]), 0.05);
  EXPECT_GE(seconds_between(attempts[1], attempts[2]), 0.1);
}

// A 502 and then a 200 whose body is "anything". The upload succeeds on the second PUT and accepts
// that body as it is.
TEST_F(ManageUpload, ASuccessAfterAFailureEndsTheRetries) {
  service().fault({{"path", "/upload/"}, {"count", 1}, {"status", 502}, {"body", ""}});
  service().fault({{"path", "/upload/"}, {"count", 1}, {"status", 200}, {"body", "anything"}});
  auto uploaded = upload(service().url("/upload/job-x"));
  ASSERT_TRUE(uploaded.ok()) << uploaded.error().to_string();
  EXPECT_EQ(puts().size(), 2u);
}

// The 403 ends the upload at once, although the fault would have answered three times.
TEST_F(ManageUpload, AClientErrorIsNotRetried) {
  service().fault({{"path", "/upload/"}, {"count", 3}, {"status", 403}, {"body", "expired"}});
  auto uploaded = upload(service().url("/upload/job-x"));
  ASSERT_FALSE(uploaded.ok());
  EXPECT_EQ(uploaded.error().to_string(), "Upload failed: HTTP 403 Forbidden: expired");
  EXPECT_EQ(puts().size(), 1u);
}

// The unparsable URL fails before anything is sent, yet it is still retried. The 150 ms floor is
// the 50 ms and 100 ms pauses between three attempts.
TEST_F(ManageUpload, TransportFailuresAreRetried) {
  const auto start = runtime::Clock::now();
  auto uploaded = upload("http://[not a url");
  ASSERT_FALSE(uploaded.ok());
  EXPECT_GE(runtime::Clock::now() - start, 150ms);
  EXPECT_TRUE(uploaded.error().to_string().starts_with("Upload failed: Failed after 3 retries: builder error"))
      << uploaded.error().to_string();
}

// Each PUT is delayed 1 s against a 200 ms limit per attempt. All three attempts time out, and the
// last timeout is reported.
TEST_F(ManageUpload, EachAttemptHasItsOwnTimeLimit) {
  service().fault({{"path", "/upload/"}, {"count", 3}, {"delay", 1}, {"status", 200}});
  auto uploaded = upload(service().url("/upload/job-x"), {10ms, 200ms});
  ASSERT_FALSE(uploaded.ok());
  EXPECT_EQ(uploaded.error().to_string(), "Upload failed: Failed after 3 retries: error sending request for url (" +
                                              service().url("/upload/job-x") + "): operation timed out");
}

}  // namespace
}  // namespace vesk::manage::helpers
