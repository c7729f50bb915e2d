// CloudClient against the reference service, over real sockets.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "cloud/client.hpp"
#include "cloud/endpoints.hpp"
#include "manage/helpers.hpp"
#include "models/json_forms.hpp"
#include "http_test_support.hpp"

namespace vesk::cloud {
namespace {

using nlohmann::json;
using test::RecordedRequest;
using test::ServiceProcess;

// Fixture for every suite in this file. One service process runs per suite. Before each test it is
// reset and seeded with index "docs", so each test starts from the same state and sees only its
// own requests.
class CloudService : public ::testing::Test {
 protected:
  // gtest calls this once per suite. The derived parameterised suites inherit it, so each starts
  // its own process into the one static pointer, and TearDownTestSuite destroys it.
  static void SetUpTestSuite() { service_ = std::make_unique<ServiceProcess>(); }
  static void TearDownTestSuite() { service_.reset(); }

  void SetUp() override {
    // A process that failed to start stops every test with its failure text, so calls don't run
    // against nothing.
    ASSERT_TRUE(service_->running()) << service_->failure();
    // reset comes first so that state left by the previous test is gone before "docs" is seeded
    // again.
    service_->reset();
    // Seeds "b" (with metadata) before "a", with one two-value embedding per document in the same
    // order. Later checks rely on that order, e.g. doc_ids {"b", "a"}.
    service_->control(http::Method::Post, "index",
                      {{"name", "docs"},
                       {"documents",
                        {{{"id", "b"}, {"text", "second"}, {"metadata", {{"k", "v"}}}},
                         {{"id", "a"}, {"text", "first"}}}},
                       {"embeddings", {{0.5, 1.0}, {2.0, -1.0}}}});
    // Clearing after seeding means only_request and requests() count only what the test itself
    // sends.
    service_->clear_requests();
  }

  // No proxy or CA setting of the environment reaches the service.
  static CloudClient client(std::string key = "key-test", std::string project = "proj-test") {
    // The helper takes the key first, but the CloudClient constructor takes the project first. The
    // default key is the X-Project-Key that expect_envelope_headers checks.
    return CloudClient(service_->manage_url(), std::move(project), std::move(key), test::plain_client());
  }
  static ServiceProcess& service() { return *service_; }

  // The only request the service received since the last clear.
  static RecordedRequest only_request() {
    // The size check is non-fatal. With no record, an empty RecordedRequest comes back, so later
    // field checks fail instead of crashing. With several records, the first is used.
    auto records = service_->requests();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? RecordedRequest{} : records.front();
  }

  // Every service call goes out as this envelope: a JSON POST to /v1/manage with the project key
  // as a header. It only holds for clients built with the default key.
  static void expect_envelope_headers(const RecordedRequest& request) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/manage");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("X-Project-Key"), "key-test");
  }

 private:
  // inline static, so the pointer needs no definition outside the class. It is shared by every
  // suite derived from this fixture.
  static inline std::unique_ptr<ServiceProcess> service_;
};

// Any body, as text.
Result<std::string, std::string> raw_body(std::string_view body) { return std::string(body); }

// One generic call: action and extra go to make_request, and body is the exact text the service
// must receive.
struct WireCase {
  const char* name;
  std::string action;
  // nullopt adds no members. A non-object such as an array adds none either, as the last case
  // shows.
  std::optional<json> extra;
  std::string body;
};

class CloudEnvelopeOnTheWire : public CloudService,
                               public ::testing::WithParamInterface<WireCase> {};

// The generic call writes the envelope with its keys sorted (action, docIds, indexName,
// projectId). raw_body accepts any answer as text, so only the request is under test.
TEST_P(CloudEnvelopeOnTheWire, SortedKeysAndEnvelopeHeaders) {
  const auto& c = GetParam();
  auto answer = client().make_request<std::string>(c.action, c.extra, raw_body);
  ASSERT_TRUE(answer.ok()) << answer.error().to_string();
  const auto request = only_request();
  expect_envelope_headers(request);
  EXPECT_EQ(request.body, c.body);
}

// The lambda turns each case's name into the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Cloud, CloudEnvelopeOnTheWire,
    ::testing::Values(
        WireCase{"NoExtra", "listIndexes", std::nullopt,
                 R"({"action":"listIndexes","projectId":"proj-test"})"},
        WireCase{"IndexNameAndDocIds", "getDocs",
                 json{{"indexName", "docs"}, {"docIds", {"a"}}},
                 R"({"action":"getDocs","docIds":["a"],"indexName":"docs","projectId":"proj-test"})"},
        WireCase{"GetIndexThroughEnvelope", "getIndex", json{{"indexName", "docs"}},
                 R"({"action":"getIndex","indexName":"docs","projectId":"proj-test"})"},
        WireCase{"ArrayExtraAddsNothing", "listIndexes", json::array({"x", 1}),
                 R"({"action":"listIndexes","projectId":"proj-test"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// An "action" member in extra replaces the envelope's action on the wire. So listIndexes is sent
// and answered with an array, which the bool reader rejects as a sequence, yet the message names
// the given action deleteIndex.
TEST_F(CloudService, ExtraActionIsSentButTheGivenActionNamesTheFailure) {
  auto answer = client().make_request<bool>("deleteIndex", json{{"action", "listIndexes"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(only_request().body, R"({"action":"listIndexes","projectId":"proj-test"})");
  EXPECT_EQ(answer.error().to_string(),
            "Invalid response: Failed to parse response for 'deleteIndex': error decoding "
            "response body: invalid type: sequence, expected a boolean at line 1 column 0");
}

// With no reader given, the answer is decoded as the requested type. The first delete of the
// seeded "docs" answers true, the second false, and both are successes.
TEST_F(CloudService, GenericCallReadsTheAnswerWithTheGivenReader) {
  auto deleted = client().make_request<bool>("deleteIndex", json{{"indexName", "docs"}});
  ASSERT_TRUE(deleted.ok()) << deleted.error().to_string();
  EXPECT_TRUE(*deleted);
  auto again = client().make_request<bool>("deleteIndex", json{{"indexName", "docs"}});
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  EXPECT_FALSE(*again);
}

// The typed call keeps its fields in declaration order (action, projectId, indexName), unlike the
// sorted keys of make_request.
TEST_F(CloudService, GetIndexInfoSendsTheTypedBodyInDeclarationOrder) {
  auto info = client().get_index_info("docs");
  ASSERT_TRUE(info.ok()) << info.error().to_string();
  EXPECT_EQ(info->name, "docs");
  // 2 is the number of documents seeded in SetUp.
  EXPECT_EQ(info->doc_count, 2u);
  EXPECT_EQ(info->status, models::IndexStatus::Ready);
  EXPECT_EQ(info->model.id, "custom");
  const auto request = only_request();
  expect_envelope_headers(request);
  EXPECT_EQ(request.body, R"({"action":"getIndex","projectId":"proj-test","indexName":"docs"})");
}

// Typed calls turn a 404 into IndexNotFound carrying the index name. The generic call, even with
// the same reader, reports it as a plain InvalidResponse with the status line and the body, empty
// here.
TEST_F(CloudService, UnknownIndexIsIndexNotFoundOnlyForTheTypedCalls) {
  auto info = client().get_index_info("nope");
  ASSERT_FALSE(info.ok());
  EXPECT_TRUE(info.error().is<IndexNotFound>());
  EXPECT_EQ(info.error().to_string(), "Index not found: nope");
  auto urls = client().get_index_urls("nope");
  ASSERT_FALSE(urls.ok());
  EXPECT_EQ(urls.error().to_string(), "Index not found: nope");
  auto generic = client().make_request<models::IndexInfo>("getIndex", json{{"indexName", "nope"}},
                                                  models::read_index_info);
  ASSERT_FALSE(generic.ok());
  EXPECT_EQ(generic.error().to_string(), "Invalid response: HTTP 404 Not Found: ");
}

// 401 and 403 come back as InvalidResponse texts naming the status and the service's reason, not
// as the AuthenticationFailed alternative. The wrong project gets 403 even for the unknown index
// "nope", not 404.
TEST_F(CloudService, RefusedCredentialsAreInvalidResponses) {
  auto wrong_key = client("other-key").get_index_info("docs");
  ASSERT_FALSE(wrong_key.ok());
  EXPECT_TRUE(wrong_key.error().is<InvalidResponse>());
  EXPECT_EQ(wrong_key.error().to_string(),
            "Invalid response: Authentication failed (HTTP 401 Unauthorized): invalid project key");
  auto wrong_project = client("key-test", "other").get_index_urls("nope");
  ASSERT_FALSE(wrong_project.ok());
  EXPECT_EQ(wrong_project.error().to_string(),
            "Invalid response: Authentication failed (HTTP 403 Forbidden): unknown project: other");
}

// Selects which call meets the fault: the typed info call, the typed URLs call, or the generic
// getIndex call.
enum class Call { Info, Urls, Generic };

struct FaultCase {
  const char* name;
  Call call;
  json fault;  // for the action the call sends
  std::string text;
};

class CloudServiceFaults : public CloudService, public ::testing::WithParamInterface<FaultCase> {};

// The case supplies status and body. The action is filled in from the call (the generic call also
// sends getIndex), and count 1 limits the fault to the next matching request.
TEST_P(CloudServiceFaults, StatusAndBodyFailures) {
  const auto& c = GetParam();
  json fault = c.fault;
  fault["action"] = c.call == Call::Urls ? "getIndexUrl" : "getIndex";
  fault["count"] = 1;
  service().fault(fault);
  // Set only on failure, so an unexpected success fails the ASSERT below rather than the text
  // comparison.
  std::optional<CloudError> error;
  switch (c.call) {
    case Call::Info:
      if (auto r = client().get_index_info("docs"); !r) error = r.error();
      break;
    case Call::Urls:
      if (auto r = client().get_index_urls("docs"); !r) error = r.error();
      break;
    case Call::Generic:
      if (auto r = client().make_request<models::IndexInfo>(
              "getIndex", json{{"indexName", "docs"}}, models::read_index_info);
          !r) {
        error = r.error();
      }
      break;
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->to_string(), c.text);
}

// For typed 404s, an empty body or "Unknown error" gives the bare name. Other text is trimmed into
// parentheses (" no such index\n" gives "(no such index)"). Blanks alone give "()", so the
// emptiness test runs before trimming. Any 2xx, even 299, counts as success and its body is
// decoded: here an empty array fails as IndexInfo. The latin1 body reappears as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cloud, CloudServiceFaults,
    ::testing::Values(
        FaultCase{"NotFoundEmpty", Call::Info, {{"status", 404}, {"body", ""}},
                  "Index not found: docs"},
        FaultCase{"NotFoundUnknownError", Call::Urls, {{"status", 404}, {"body", "Unknown error"}},
                  "Index not found: docs"},
        FaultCase{"NotFoundText", Call::Info, {{"status", 404}, {"body", " no such index\n"}},
                  "Index not found: docs (no such index)"},
        FaultCase{"NotFoundBlanks", Call::Urls, {{"status", 404}, {"body", "   "}},
                  "Index not found: docs ()"},
        FaultCase{"NotFoundGeneric", Call::Generic, {{"status", 404}, {"body", "gone"}},
                  "Invalid response: HTTP 404 Not Found: gone"},
        FaultCase{"ForbiddenNotIndexNotFound", Call::Urls, {{"status", 403}, {"body", "no"}},
                  "Invalid response: Authentication failed (HTTP 403 Forbidden): no"},
        FaultCase{"NoContent", Call::Generic, {{"status", 204}},
                  "Invalid response: HTTP 204: No Content - expected JSON response body"},
        FaultCase{"Status299IsSuccess", Call::Info, {{"status", 299}, {"body", "[]"}},
                  "Invalid response: Failed to parse IndexInfo: error decoding response body: "
                  "invalid length 0, expected struct IndexInfo with 8 elements at line 1 column 2"},
        FaultCase{"UnknownStatusPhrase", Call::Generic, {{"status", 599}, {"body", "later"}},
                  "Invalid response: HTTP 599 <unknown status code>: later"},
        FaultCase{"CharsetDecodedBody", Call::Generic,
                  {{"status", 500},
                   {"bodyBase64", "Y2Fm6Q=="},  // "caf\xe9"
                   {"contentType", "text/plain; charset=latin1"}},
                  "Invalid response: HTTP 500 Internal Server Error: caf\xc3\xa9"},
        FaultCase{"EmptyOkGeneric", Call::Generic, {{"status", 200}, {"body", ""}},
                  "Invalid response: Failed to parse response for 'getIndex': error decoding "
                  "response body: EOF while parsing a value at line 1 column 0"},
        FaultCase{"EmptyOkInfo", Call::Info, {{"status", 200}, {"body", ""}},
                  "Invalid response: Failed to parse IndexInfo: error decoding response body: "
                  "EOF while parsing a value at line 1 column 0"},
        FaultCase{"UrlsMissingMember", Call::Urls, {{"status", 200}, {"body", R"({"indexUrl":"x"})"}},
                  "Invalid response: Failed to parse IndexUrls: error decoding response body: "
                  "missing field `jsonUrl` at line 1 column 16"},
        FaultCase{"UrlsArrayForm", Call::Urls, {{"status", 200}, {"body", R"(["x"])"}},
                  "Invalid response: Failed to parse IndexUrls: error decoding response body: "
                  "invalid length 1, expected struct IndexUrls with 2 elements at line 1 column 5"}),
    [](const auto& info) { return std::string(info.param.name); });

// A dropped connection is a transport failure, RequestFailed, whose text begins with the manage
// URL. Only that prefix is compared, via rfind at position 0.
TEST_F(CloudService, DroppedConnectionIsRequestFailed) {
  service().fault({{"action", "getIndex"}, {"count", 1}, {"drop", true}});
  auto info = client().get_index_info("docs");
  ASSERT_FALSE(info.ok());
  EXPECT_TRUE(info.error().is<RequestFailed>());
  EXPECT_EQ(info.error().to_string().rfind(
                "HTTP request failed: error sending request for url (" + service().manage_url() + ")",
                0),
            0u)
      << info.error().to_string();
}

// The URL call uses the typed field order. The two URLs it returns then lead to plain downloads of
// the seeded data.
TEST_F(CloudService, IndexUrlsLeadToTheBinaryAndTheDocuments) {
  auto urls = client().get_index_urls("docs");
  ASSERT_TRUE(urls.ok()) << urls.error().to_string();
  EXPECT_EQ(only_request().body,
            R"({"action":"getIndexUrl","projectId":"proj-test","indexName":"docs"})");
  // Cleared so that the record check at the end sees only the two downloads.
  service().clear_requests();

  auto documents = client().download_documents(urls->json_url);
  ASSERT_TRUE(documents.ok()) << documents.error().to_string();
  ASSERT_EQ(documents->size(), 2u);
  // Documents come back in seeded order. "b" keeps its metadata, while "a" has neither optional
  // member.
  EXPECT_EQ((*documents)[0], (models::DocumentInfo{"b", "second", models::Metadata{{"k", "v"}}, {}}));
  EXPECT_EQ((*documents)[1], (models::DocumentInfo{"a", "first", std::nullopt, std::nullopt}));

  auto binary = client().download_index_binary(urls->index_url);
  ASSERT_TRUE(binary.ok()) << binary.error().to_string();
  // The binary is read with deserialize_v2. Its ids and float embeddings match what SetUp seeded,
  // in the same order.
  auto index = manage::helpers::deserialize_v2(*binary);
  ASSERT_TRUE(index.ok()) << index.error().to_string();
  EXPECT_EQ(index->doc_ids, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(index->embeddings, (std::vector<std::vector<float>>{{0.5f, 1.0f}, {2.0f, -1.0f}}));

  // Plain GETs: nothing of the service envelope.
  const auto records = service().requests();
  // Exactly two records: the documents download and the binary download.
  ASSERT_EQ(records.size(), 2u);
  for (const auto& request : records) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path.rfind("/files/", 0), 0u) << request.path;
    EXPECT_EQ(request.header("X-Project-Key"), std::nullopt);
    EXPECT_EQ(request.header("Content-Type"), std::nullopt);
    EXPECT_EQ(request.body, "");
  }
}

// The binary download returns the body bytes unchanged, including NUL, CR LF and bytes above 0x7f.
// It also follows the redirect path to the final answer.
TEST_F(CloudService, BinaryDownloadKeepsEveryByte) {
  auto bytes = client().download_index_binary(service().url("/_test/bytes?hex=00ff0d0a1a56efbbbf"));
  ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
  // The length 9 is needed because the literal starts with NUL. It equals the nine hex pairs in
  // the query.
  EXPECT_EQ(*bytes, std::string("\x00\xff\r\n\x1aV\xef\xbb\xbf", 9));
  auto redirected = client().download_index_binary(service().url("/_test/redirect/2"));
  ASSERT_TRUE(redirected.ok()) << redirected.error().to_string();
  EXPECT_EQ(*redirected, "done");
}

// One failing download and the expected start of its message.
struct DownloadCase {
  const char* name;
  bool documents;  // else the index binary
  std::string path;
  std::string text;
};

class CloudDownloadFailures : public CloudService,
                              public ::testing::WithParamInterface<DownloadCase> {};

// Every download failure, by status or by body, is an InvalidResponse naming which download
// failed. Only the first text.size() characters are compared, so anything after the expected part
// is ignored.
TEST_P(CloudDownloadFailures, ContextInEveryMessage) {
  const auto& c = GetParam();
  const std::string url = service().url(c.path);
  std::optional<CloudError> error;
  if (c.documents) {
    if (auto r = client().download_documents(url); !r) error = r.error();
  } else {
    if (auto r = client().download_index_binary(url); !r) error = r.error();
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->is<InvalidResponse>());
  EXPECT_EQ(error->to_string().substr(0, c.text.size()), c.text) << error->to_string();
}

// Documents must decode as a JSON array, so an object or an empty body fails to parse. A 204 and
// an error status both fail the download with the status line and body. A cut-off body is reported
// as a parse failure for documents but as a download failure for the binary.
INSTANTIATE_TEST_SUITE_P(
    Cloud, CloudDownloadFailures,
    ::testing::Values(
        DownloadCase{"DocumentsObject", true, "/_test/status/200?body=%7B%22id%22%3A%22a%22%7D",
                     "Invalid response: Failed to parse documents: error decoding response body: "
                     "invalid type: map, expected a sequence at line 1 column 0"},
        DownloadCase{"DocumentsEmptyBody", true, "/_test/status/200",
                     "Invalid response: Failed to parse documents: error decoding response body: "
                     "EOF while parsing a value at line 1 column 0"},
        DownloadCase{"DocumentsMissing", true, "/files/none/documents.json",
                     "Invalid response: Failed to download documents - HTTP 404 Not Found: "
                     "no such file"},
        DownloadCase{"DocumentsNoContent", true, "/_test/status/204",
                     "Invalid response: Failed to download documents - HTTP 204: No Content"},
        DownloadCase{"DocumentsTruncated", true, "/_test/truncated",
                     "Invalid response: Failed to parse documents: request or response body error"},
        DownloadCase{"BinaryNoContent", false, "/_test/status/204",
                     "Invalid response: Failed to download index binary - HTTP 204: No Content"},
        DownloadCase{"BinaryServerError", false, "/_test/status/503?body=busy",
                     "Invalid response: Failed to download index binary - HTTP 503 Service "
                     "Unavailable: busy"},
        DownloadCase{"BinaryTruncated", false, "/_test/truncated",
                     "Invalid response: Failed to download index binary: request or response body "
                     "error"}),
    [](const auto& info) { return std::string(info.param.name); });

// A service that stops sending ends the call at the client's stall limit:
// before the answer head as RequestFailed, after it on the body path.
enum class Stalled { Info, Binary, Documents };

// One stall scenario: which call stalls, the fault, and the full expected text.
struct StallCase {
  const char* name;
  Stalled call;
  json fault;        // for the request the call sends
  std::string text;  // "{url}" stands for the URL of that request
};

class CloudServiceStalls : public CloudService, public ::testing::WithParamInterface<StallCase> {};

// Uses a client of its own with a 300 ms stall limit. The service pauses 1.5 s, five times that
// limit, either before the answer head (delay) or inside the body (bodyPause).
TEST_P(CloudServiceStalls, EndTheCallWithTheTransportFailure) {
  const auto& c = GetParam();
  using namespace std::chrono_literals;
  const CloudClient stall_limited(service().manage_url(), "proj-test", "key-test",
                                  test::plain_client({.timeout = test::kTestRequestLimit, .stall_timeout = 300ms}));
  // The URLs are fetched before the fault is set, to get the download targets.
  auto urls = stall_limited.get_index_urls("docs");
  ASSERT_TRUE(urls.ok()) << urls.error().to_string();
  // The service call goes to the manage URL. The downloads go to the returned index URL or
  // documents URL.
  const std::string url = c.call == Stalled::Info       ? service().manage_url()
                          : c.call == Stalled::Binary ? urls->index_url
                                                        : urls->json_url;
  json fault = c.fault;
  // Service calls are matched by action and downloads by path. The path is the URL with the base
  // URL cut off, e.g. a download URL under /files/ gives a path starting with /files/.
  if (c.call == Stalled::Info) {
    fault["action"] = "getIndex";
  } else {
    fault["path"] = url.substr(service().base_url().size());
  }
  service().fault(fault);

  std::optional<CloudError> error;
  switch (c.call) {
    case Stalled::Info:
      if (auto r = stall_limited.get_index_info("docs"); !r) error = r.error();
      break;
    case Stalled::Binary:
      if (auto r = stall_limited.download_index_binary(url); !r) error = r.error();
      break;
    case Stalled::Documents:
      if (auto r = stall_limited.download_documents(url); !r) error = r.error();
      break;
  }
  ASSERT_TRUE(error.has_value());
  std::string expected = c.text;
  // 5 is the length of "{url}". The placeholder is replaced by the URL the stalled request used.
  if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
  EXPECT_EQ(error->to_string(), expected);
}

// A stall before the head becomes a RequestFailed timeout. A stall after the head surfaces through
// the body path as InvalidResponse, with each call's own context words.
INSTANTIATE_TEST_SUITE_P(
    Cloud, CloudServiceStalls,
    ::testing::Values(
        StallCase{"InfoHead", Stalled::Info, {{"delay", 1.5}},
                  "HTTP request failed: error sending request for url ({url}): operation timed out"},
        StallCase{"InfoBody", Stalled::Info, {{"bodyPause", 1.5}},
                  "Invalid response: Failed to parse IndexInfo: request or response body error: "
                  "operation timed out"},
        StallCase{"BinaryHead", Stalled::Binary, {{"delay", 1.5}},
                  "HTTP request failed: error sending request for url ({url}): operation timed out"},
        StallCase{"BinaryBody", Stalled::Binary, {{"bodyPause", 1.5}},
                  "Invalid response: Failed to download index binary: request or response body "
                  "error: operation timed out"},
        StallCase{"DocumentsBody", Stalled::Documents, {{"bodyPause", 1.5}},
                  "Invalid response: Failed to parse documents: request or response body error: "
                  "operation timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line feed cannot stand in a header value. So every call carrying the key fails while its
// request is built, as a RequestFailed "builder error", and nothing is sent.
TEST_F(CloudService, ProjectKeyWithLineFeedFailsBeforeSendingServiceCalls) {
  const CloudClient bad = client("key\ntest");
  auto info = bad.get_index_info("docs");
  auto urls = bad.get_index_urls("docs");
  auto generic = bad.make_request<std::string>("listIndexes", std::nullopt, raw_body);
  ASSERT_FALSE(info.ok());
  ASSERT_FALSE(urls.ok());
  ASSERT_FALSE(generic.ok());
  for (const CloudError* error : {&info.error(), &urls.error(), &generic.error()}) {
    EXPECT_TRUE(error->is<RequestFailed>());
    EXPECT_EQ(error->to_string().rfind("HTTP request failed: builder error", 0), 0u)
        << error->to_string();
  }
  // Checked after all three calls, so none of them reached the service.
  EXPECT_TRUE(service().requests().empty());
  // The downloads carry no key and are not affected.
  auto bytes = bad.download_index_binary(service().url("/_test/bytes?hex=41"));
  ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
  EXPECT_EQ(*bytes, "A");
}

// Construction accepts any base URL and keeps it as given. The failure comes only with the
// request, as RequestFailed, for typed and generic calls alike. Both a string that is no URL and
// loopback port 1 are tried.
TEST_F(CloudService, UnusableBaseUrlFailsAtTheRequest) {
  for (const std::string url : {"not a url", "http://127.0.0.1:1/v1/manage"}) {
    const CloudClient unusable(url, "proj-test", "key-test", test::plain_client());
    EXPECT_EQ(unusable.base_url(), url);
    auto info = unusable.get_index_info("docs");
    ASSERT_FALSE(info.ok());
    EXPECT_TRUE(info.error().is<RequestFailed>()) << info.error().to_string();
    // make_request with neither extra nor reader decodes the answer as bool.
    auto generic = unusable.make_request<bool>("deleteIndex");
    ASSERT_FALSE(generic.ok());
    EXPECT_TRUE(generic.error().is<RequestFailed>()) << generic.error().to_string();
  }
  // Neither client reached the service.
  EXPECT_TRUE(service().requests().empty());
}

// Four threads run five rounds each on one shared const client. Even threads download the binary
// and then fetch the info; odd threads download the documents. All 4 x 5 = 20 rounds must succeed.
TEST_F(CloudService, OneClientServesSeveralThreadsAtOnce) {
  const CloudClient shared = client();
  auto urls = shared.get_index_urls("docs");
  ASSERT_TRUE(urls.ok()) << urls.error().to_string();
  constexpr int kThreads = 4;
  constexpr int kRounds = 5;
  // Each thread writes only its own slot, so no lock is needed.
  std::vector<int> successes(kThreads, 0);
  {
    // The vector lives in this block, so the jthreads join before successes is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value so each thread keeps its own number. urls and shared are only read.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          const bool ok = t % 2 == 0 ? shared.download_index_binary(urls->index_url).ok() &&
                                           shared.get_index_info("docs").ok()
                                     : shared.download_documents(urls->json_url).ok();
          successes[t] += ok ? 1 : 0;
        }
      });
    }
  }
  EXPECT_EQ(successes, std::vector<int>(kThreads, kRounds));
}

// create needs no URL: it uses the built-in kManageUrl, an https URL ending in /v1/manage (10
// characters, hence the substr). It takes the project first and the key second.
TEST(CloudClientConstruction, BuiltInEndpoint) {
  const CloudClient client = CloudClient::create("p", "k");
  EXPECT_EQ(client.base_url(), kManageUrl);
  EXPECT_EQ(client.base_url().rfind("https://", 0), 0u);
  EXPECT_EQ(client.base_url().substr(client.base_url().size() - 10), "/v1/manage");
  EXPECT_EQ(client.project_id(), "p");
  EXPECT_EQ(client.project_key(), "k");
}

}  // namespace
}  // namespace vesk::cloud
