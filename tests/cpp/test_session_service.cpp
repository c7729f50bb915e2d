// The session index against the reference service: loads of hosted indexes
// and pushes, with the requests the service recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

#include "test_manager_support.hpp"
#include "test_session_support.hpp"

namespace vesk::test {
namespace {

using nlohmann::json;
using session::SessionIndex;
using Ids = std::vector<std::string>;

// The exact text push_index reports for a session with no records; the empty-session test compares
// the error against it character for character.
constexpr std::string_view kEmptySession = "No documents in session index. Add documents before pushing.";

// Each test talks to the reference service through service(): host registers an index there,
// session builds a session whose manage calls go to the service, and push_bodies picks the push
// requests out of what the service recorded.
class SessionService : public WithService<> {
 protected:
  // Posts the body to the service's "index" control endpoint and returns its JSON answer; the load
  // tests pass that answer to documents_path and binary_path to learn where the hosted files are
  // served.
  static json host(const json& body) { return service().control(http::Method::Post, "index", body); }
  // The default name "session" is what the push tests later expect back as index_name.
  static SessionIndex session(std::string name = "session") {
    return make_session(service().manage_url(), std::move(name));
  }
  // The bodies of the "pushLocalIndex" requests received.
  static std::vector<std::string> push_bodies() {
    std::vector<std::string> bodies;
    for (const auto& request : service().requests()) {
      // Matches the raw text rather than parsed JSON, so it relies on the body being written with
      // no space after the colon, as the byte-exact body test also requires.
      if (request.body.find(R"("action":"pushLocalIndex")") != std::string::npos) bodies.push_back(request.body);
    }
    return bodies;
  }
  static void add(SessionIndex& session, std::vector<models::DocumentInfo> documents,
                  std::vector<std::vector<float>> vectors) {
    auto added = session.add_docs(std::move(documents), std::move(vectors), std::nullopt);
    // A fatal assertion here returns only from add, not from the calling test, so the test goes on
    // after a failed add and fails again later.
    ASSERT_TRUE(added.ok()) << added.error();
  }

  // Each fixture instance has its own runtime, which load_index needs for its downloads.
  runtime::Runtime runtime_;
};

// ----- push ------------------------------------------------------------------

TEST_F(SessionService, AnEmptySessionSendsNothing) {
  const SessionIndex empty = session();
  // push_index works on a const session.
  auto pushed = empty.push_index();
  ASSERT_FALSE(pushed.ok());
  EXPECT_TRUE(pushed.error().is<session::Other>());
  EXPECT_EQ(pushed.error().to_string(), kEmptySession);
  // The empty check comes before any request, so the service recorded nothing at all.
  EXPECT_TRUE(service().requests().empty());
}

// One single-record push: the document, its vector and the exact text of the "docs" array expected
// in the body.
struct BodyCase {
  const char* name;
  models::DocumentInfo document;
  std::vector<float> vector;
  std::string docs;  // the expected "docs" array

  // Gives gtest the case's name when it prints a failing parameter.
  friend void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }
};

class SessionPushBody : public SessionService, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(SessionPushBody, BytesOnTheWire) {
  const auto& c = GetParam();
  // The quotes in the name make the body check also cover how indexName is escaped.
  SessionIndex pushed = session("my \"session\"");
  add(pushed, {c.document}, {c.vector});
  auto result = pushed.push_index();
  ASSERT_TRUE(result.ok()) << result.error().to_string();

  const auto requests = service().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/manage");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("X-Project-Key"), "key-test");
  // Compared as a string, not as JSON, so member order (action, docs, indexName, projectId) and
  // the absence of whitespace are both fixed.
  EXPECT_EQ(requests[0].body, R"({"action":"pushLocalIndex","docs":)" + c.docs +
                                  R"(,"indexName":"my \"session\"","projectId":"proj-test"})");
}

// JSON has no literal for infinity, which is why the case below expects null in its place.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Floats are widened to double and printed as that double, e.g. 0.1f becomes 0.10000000149011612
// and 1.0f becomes 1.0. Infinities become null. Metadata keys are sorted by bytes, so "Alpha"
// comes before "alpha", which comes before "zeta". Empty metadata gives {}, while absent metadata
// gives null.
INSTANTIATE_TEST_SUITE_P(
    Session, SessionPushBody,
    ::testing::Values(
        BodyCase{"WidenedShortestComponents",
                 document("a", "x"),
                 {0.1f, 1.0f, -2.5f, 1e-7f, 3e38f},
                 R"([{"embedding":[0.10000000149011612,1.0,-2.5,1.0000000116860974e-7,)"
                 R"(3.0000000054977558e38],"id":"a","metadata":null,"text":"x"}])"},
        BodyCase{"InfiniteComponentsAreNull",
                 document("a", "x"),
                 {kInf, -kInf, 0.5f},
                 R"([{"embedding":[null,null,0.5],"id":"a","metadata":null,"text":"x"}])"},
        BodyCase{"MetadataKeysInByteOrder",
                 document("é", "line\nbreak", models::Metadata{{"zeta", "1"}, {"Alpha", "2"}, {"alpha", "\""}}),
                 {1.0f},
                 R"([{"embedding":[1.0],"id":"é","metadata":{"Alpha":"2","alpha":"\"","zeta":"1"},)"
                 R"("text":"line\nbreak"}])"},
        BodyCase{"EmptyMetadataIsAnEmptyObject",
                 document("a", "", models::Metadata{}),
                 {2.0f},
                 R"([{"embedding":[2.0],"id":"a","metadata":{},"text":""}])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionService, EveryRecordIsSentAndTheResultNamesTheSession) {
  SessionIndex pushed = session();
  add(pushed, {document("a", "first", models::Metadata{{"k", "v"}}), document("b", "second")},
      {{1.0f, 0.0f}, {0.0f, 1.0f}});
  auto result = pushed.push_index();
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  // The result carries the session's own name.
  EXPECT_EQ(result->index_name, "session");
  EXPECT_EQ(result->status, "completed");
  EXPECT_EQ(result->doc_count, 2u);
  // The job id comes from the service's answer, so only its presence is checked.
  EXPECT_FALSE(result->job_id.empty());

  // The service now hosts what was pushed, in the record's order.
  const json state = service().control(http::Method::Get, "state");
  ASSERT_EQ(state["indexes"].size(), 1u);
  const json& hosted = state["indexes"][0];
  EXPECT_EQ(hosted["name"], "session");
  // Pairs each hosted document with the embedding at the same position and keys the pair by id.
  json by_id;
  for (std::size_t i = 0; i < hosted["documents"].size(); ++i) {
    by_id[hosted["documents"][i]["id"].get<std::string>()] = {hosted["documents"][i], hosted["embeddings"][i]};
  }
  // Parsed JSON compares objects without regard to member order, so unlike the body test, the
  // member order in this expected text does not matter.
  EXPECT_EQ(by_id["a"], json::parse(R"([{"id":"a","text":"first","metadata":{"k":"v"}},[1.0,0.0]])"));
  EXPECT_EQ(by_id["b"], json::parse(R"([{"id":"b","metadata":null,"text":"second"},[0.0,1.0]])"));

  // Nothing changed: a second push sends the same body.
  ASSERT_TRUE(pushed.push_index().ok());
  const auto bodies = push_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], bodies[1]);
}

TEST_F(SessionService, ALargeSessionGoesOutWholeInTheRecordsOrder) {
  SessionIndex pushed = session();
  std::vector<models::DocumentInfo> documents;
  std::vector<std::vector<float>> vectors;
  // Each id, text and first vector component carry the same number, so every sent entry can be
  // checked against its own id.
  for (int i = 0; i < 1000; ++i) {
    documents.push_back(document("doc-" + std::to_string(i), "text " + std::to_string(i)));
    vectors.push_back({static_cast<float>(i), 0.5f});
  }
  add(pushed, std::move(documents), std::move(vectors));
  ASSERT_TRUE(pushed.push_index().ok());

  // at(0) throws if no push body was recorded, so a missing push fails the test.
  const json body = json::parse(push_bodies().at(0));
  Ids expected, sent;
  // The expected order is the order in which records() iterates, and the sent docs must follow it
  // exactly.
  for (const auto& [id, record] : pushed.records()) expected.push_back(id);
  for (const json& doc : body["docs"]) {
    sent.push_back(doc["id"]);
    // substr(4) strips the "doc-" prefix, leaving "17" for "doc-17".
    const std::string number = doc["id"].get<std::string>().substr(4);
    EXPECT_EQ(doc["text"], "text " + number);
    // Whole numbers up to 999 are exact in float, so a component of 17.0f is printed as 17.0.
    EXPECT_EQ(doc["embedding"], json::parse("[" + number + ".0,0.5]"));
  }
  EXPECT_EQ(sent, expected);
}

// One stubbed answer to a push: either the job id and status the result must carry, or the failure
// text expected instead.
struct AnswerCase {
  const char* name;
  json fault;
  std::optional<std::pair<std::string, std::string>> answer;  // (job id, status) when accepted
  std::string text;                                           // the failure's text otherwise

  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class SessionPushAnswer : public SessionService, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SessionPushAnswer, ReadOrReported) {
  const auto& c = GetParam();
  SessionIndex pushed = session();
  add(pushed, {document("a", "x")}, {{1.0f}});
  // Copies the case's fault and adds the action, so the fault only affects the push request.
  json fault = c.fault;
  fault["action"] = "pushLocalIndex";
  service().fault(fault);

  auto result = pushed.push_index();
  if (c.answer) {
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    // The whole result is compared: job id and status from the answer, the name from the session,
    // and a doc_count of 1.
    EXPECT_EQ(*result, (session::PushIndexResult{c.answer->first, "session", c.answer->second, 1}));
    return;
  }
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is<session::CloudFailure>());
  EXPECT_EQ(result.error().to_string(), c.text);
  // A failed push leaves the records untouched.
  EXPECT_EQ(Ids{"a"}, recorded_ids(pushed));
  service().reset();
  EXPECT_TRUE(pushed.push_index().ok());  // nothing stands in the way of another try
}

// An answer that replaces the service's own: a status code and a raw body, always labelled as JSON
// even when the body is plain text such as "try later".
json answered(std::string body, int status = 200) {
  return {{"status", status}, {"body", std::move(body)}, {"contentType", "application/json"}};
}

// The shared start of every decode failure; each case adds the decoder's message with its line and
// column.
constexpr const char* kParseFailure =
    "Cloud error: Invalid response: Failed to parse response for 'pushLocalIndex': error decoding "
    "response body: ";

// Accepted answers are an object, where extra members are ignored, and a two-element array read in
// order as job id then status. Rejected answers are a missing or repeated member, a one-element
// array, and a bare string. Statuses 500 and 404 are reported by their HTTP text, with 404 not
// turned into a missing index, and 401 is reported as an authentication failure.
INSTANTIATE_TEST_SUITE_P(
    Session, SessionPushAnswer,
    ::testing::Values(
        AnswerCase{"ObjectWithMoreMembers", answered(R"({"status":"queued","extra":[1],"jobId":"j1"})"),
                   std::pair<std::string, std::string>{"j1", "queued"}, ""},
        AnswerCase{"ArrayOfTwo", answered(R"(["j2","building"])"),
                   std::pair<std::string, std::string>{"j2", "building"}, ""},
        AnswerCase{"MissingStatus", answered(R"({"jobId":"j1"})"), std::nullopt,
                   std::string(kParseFailure) + "missing field `status` at line 1 column 14"},
        AnswerCase{"RepeatedJobId", answered(R"({"jobId":"j1","jobId":"j2","status":"s"})"), std::nullopt,
                   std::string(kParseFailure) + "duplicate field `jobId` at line 1 column 21"},
        AnswerCase{"ArrayOfOne", answered(R"(["j1"])"), std::nullopt,
                   std::string(kParseFailure) +
                       "invalid length 1, expected struct PushIndexResponse with 2 elements at line 1 column 6"},
        AnswerCase{"Text", answered(R"("done")"), std::nullopt,
                   std::string(kParseFailure) +
                       "invalid type: string \"done\", expected struct PushIndexResponse at line 1 column 6"},
        AnswerCase{"ServerError", answered("try later", 500), std::nullopt,
                   "Cloud error: Invalid response: HTTP 500 Internal Server Error: try later"},
        AnswerCase{"NotFoundIsNoIndexNotFound", answered("", 404), std::nullopt,
                   "Cloud error: Invalid response: HTTP 404 Not Found: "},
        AnswerCase{"Refused", answered("no", 401), std::nullopt,
                   "Cloud error: Invalid response: Authentication failed (HTTP 401 Unauthorized): no"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionService, ADroppedConnectionIsARequestFailure) {
  SessionIndex pushed = session();
  add(pushed, {document("a", "x")}, {{1.0f}});
  service().fault({{"action", "pushLocalIndex"}, {"drop", true}});
  auto result = pushed.push_index();
  ASSERT_FALSE(result.ok());
  // rfind with a start position of 0 tests whether the text begins with the prefix; only that
  // prefix is fixed.
  EXPECT_EQ(result.error().to_string().rfind("Cloud error: HTTP request failed: error sending request", 0), 0u)
      << result.error().to_string();
}

// ----- load ------------------------------------------------------------------

TEST_F(SessionService, LoadRecordsEveryDownloadedDocumentWithItsVectorAndKeepsEarlierRecords) {
  json body = docs_index();
  body["name"] = "stored-name";
  body["model"] = "vesk-compact";
  const json hosted = host(body);
  // The load asks for "docs", which hosts nothing itself; its files are those of "stored-name",
  // which is why the loaded index takes that stored name.
  host({{"name", "docs"}, {"documents", json::array()}});
  // "docs" hands out the files of "stored-name".
  serve_files_of(service(), hosted);
  SessionIndex loaded = session();
  // "early" is not part of the download and must survive. "a" is part of it, so its record is
  // replaced by the downloaded one.
  add(loaded, {document("early", "added before", models::Metadata{{"k", "v"}}), document("a", "replaced")},
      {{0.5f, 0.5f}, {0.0f, 0.0f}});
  // Clears what was recorded so far, so the checks below see only the load's requests.
  service().clear_requests();

  auto count = loaded.load_index(runtime_, "docs");
  ASSERT_TRUE(count.ok()) << count.error().to_string();
  // The count is the three downloaded documents, not the four records that exist afterwards.
  EXPECT_EQ(*count, 3u);
  std::vector<std::string> asked;
  for (const auto& request : service().requests()) asked.push_back(request.method + " " + request.path);
  // One URL lookup followed by two file downloads.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(service().requests()[0].body, R"({"action":"getIndexUrl","projectId":"proj-test","indexName":"docs"})");
  EXPECT_EQ(asked[0], "POST /v1/manage");
  Ids downloads(asked.begin() + 1, asked.end());  // in either order: they run at once
  std::sort(downloads.begin(), downloads.end());
  EXPECT_EQ(downloads, (Ids{"GET " + documents_path(hosted), "GET " + binary_path(hosted)}));

  // The index is the loaded one; the record also keeps what came before.
  EXPECT_EQ(indexed_ids(loaded), (Ids{"a", "b", "c"}));
  // The name and model come from the downloaded files, while the session keeps its own name.
  EXPECT_EQ(loaded.index().name(), "stored-name");
  EXPECT_EQ(loaded.index().model(), models::VeskModel::Compact);
  EXPECT_EQ(loaded.name(), "session");
  // The downloaded records are merged with the earlier "early" record.
  EXPECT_EQ(recorded_ids(loaded), (Ids{"a", "b", "c", "early"}));
  EXPECT_EQ(loaded.records().at("a").document, document("a", "red apples and green pears", models::Metadata{{"kind", "fruit"}}));
  EXPECT_EQ(loaded.records().at("a").vector, (std::vector<float>{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(loaded.records().at("c").vector, (std::vector<float>{0.0f, 0.0f, 1.0f}));
  // "early" keeps its two-component vector beside the loaded three-component ones.
  EXPECT_EQ(loaded.records().at("early").vector, (std::vector<float>{0.5f, 0.5f}));

  // The query runs against the index, which holds only the loaded documents, so "early" is never a
  // hit.
  auto result = loaded.query("green", 10, {1.0f, 0.0f, 0.0f}, 0.8f, std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->index_name, "stored-name");
  for (const auto& hit : result->docs) EXPECT_NE(hit.id, "early");

  auto pushed = loaded.push_index();
  ASSERT_TRUE(pushed.ok()) << pushed.error().to_string();
  // The push sends all four records under the session's name.
  EXPECT_EQ(pushed->index_name, "session");
  EXPECT_EQ(pushed->doc_count, 4u);
}

TEST_F(SessionService, AnIndexStoredWithoutVectorsIsRecordedWithEmptyOnes) {
  // A hosted document with no embedding.
  host({{"name", "bare"}, {"documents", {{{"id", "a"}, {"text", "x"}}}}, {"version", 1}});
  SessionIndex loaded = session();
  ASSERT_EQ(*loaded.load_index(runtime_, "bare"), 1u);
  EXPECT_TRUE(loaded.records().at("a").vector.empty());
  ASSERT_TRUE(loaded.push_index().ok());
  // The missing vector is pushed as an empty embedding array.
  EXPECT_NE(push_bodies().at(0).find(R"([{"embedding":[],"id":"a","metadata":null,"text":"x"}])"),
            std::string::npos);
}

TEST_F(SessionService, BothDownloadsAreInFlightAtOnce) {
  const json hosted = host(docs_index());
  // Each file is answered a second late: one after the other, the second
  // request would arrive a second after the first.
  service().fault({{"path", binary_path(hosted)}, {"delay", 1}});
  service().fault({{"path", documents_path(hosted)}, {"delay", 1}});
  SessionIndex loaded = session();
  service().clear_requests();
  ASSERT_TRUE(loaded.load_index(runtime_, "docs").ok());
  const json record = service().control(http::Method::Get, "requests");
  ASSERT_EQ(record.size(), 3u);
  // Fetched one after the other, the two downloads would start about a second apart; a gap under
  // half a second shows they overlapped.
  EXPECT_LT(std::abs(record[1]["time"].get<double>() - record[2]["time"].get<double>()), 0.5);
}

// A load that fails at some step: its text, and nothing changed.
struct LoadFailure {
  const char* name;
  std::function<json(const json& hosted)> faults;  // the faults to add, given the hosted index
  std::string text;                                // its start

  friend void PrintTo(const LoadFailure& c, std::ostream* os) { *os << c.name; }
};

class SessionLoadFailure : public SessionService, public ::testing::WithParamInterface<LoadFailure> {};

// Each case starts with an earlier record and an index that holds only "early". The load fails,
// and afterwards the records, the index contents and the index name must all be as they were.
TEST_P(SessionLoadFailure, ChangesNothing) {
  const auto& c = GetParam();
  const json hosted = host(docs_index());
  SessionIndex loaded = session();
  add(loaded, {document("early", "x")}, {{1.0f}});
  // Builds the faults from the hosted index, since the file paths are only known after hosting.
  for (const json& fault : c.faults(hosted)) service().fault(fault);

  auto result = loaded.load_index(runtime_, "docs");
  ASSERT_FALSE(result.ok());
  // Only the start of the message is compared, because the tail after the status text varies
  // between cases.
  EXPECT_EQ(result.error().to_string().substr(0, c.text.size()), c.text) << result.error().to_string();
  EXPECT_EQ(recorded_ids(loaded), Ids{"early"});
  EXPECT_EQ(indexed_ids(loaded), Ids{"early"});
  EXPECT_EQ(loaded.index().name(), "session");
}

// Stubs one path's answer with a status code and a body.
json failing(std::string path, int status, std::string body) {
  return {{"path", std::move(path)}, {"status", status}, {"body", std::move(body)}};
}

// A refused URL lookup is reported as an authentication failure. Either failed download is
// reported, and the binary is named when both fail. A binary that cannot be read, or a documents
// file whose length differs from the binary's ids, is reported as a deserialization error.
INSTANTIATE_TEST_SUITE_P(
    Session, SessionLoadFailure,
    ::testing::Values(
        LoadFailure{"UrlsRefused",
                    [](const json&) { return json::array({{{"action", "getIndexUrl"}, {"status", 403}, {"body", "no"}}}); },
                    "Cloud error: Invalid response: Authentication failed (HTTP 403 Forbidden): no"},
        LoadFailure{"BinaryFails",
                    [](const json& h) { return json::array({failing(binary_path(h), 503, "busy")}); },
                    "Cloud error: Invalid response: Failed to download index binary - HTTP 503 Service "
                    "Unavailable: busy"},
        LoadFailure{"DocumentsFail",
                    [](const json& h) { return json::array({failing(documents_path(h), 500, "gone")}); },
                    "Cloud error: Invalid response: Failed to download documents - HTTP 500 Internal "
                    "Server Error: gone"},
        LoadFailure{"BothFailTheBinaryIsReported",
                    [](const json& h) {
                      return json::array({failing(documents_path(h), 500, "gone"), failing(binary_path(h), 503, "busy")});
                    },
                    "Cloud error: Invalid response: Failed to download index binary - HTTP 503"},
        LoadFailure{"UnreadableBinary",
                    [](const json& h) { return json::array({failing(binary_path(h), 200, "VESK but not really")}); },
                    "Deserialization error: "},
        LoadFailure{"DocumentsNotMatchingTheBinary",
                    [](const json& h) { return json::array({failing(documents_path(h), 200, "[]")}); },
                    "Deserialization error: Invalid serialized index: documents array length must match "
                    "docIds array length"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionService, AnUnknownIndexLoadsNothing) {
  SessionIndex loaded = session();
  add(loaded, {document("early", "x")}, {{1.0f}});
  auto result = loaded.load_index(runtime_, "nowhere");
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  // An unknown name loads nothing and is not an error.
  EXPECT_EQ(*result, 0u);
  EXPECT_EQ(recorded_ids(loaded), Ids{"early"});
  EXPECT_EQ(indexed_ids(loaded), Ids{"early"});
  // Only the URL lookup is sent; no download follows.
  EXPECT_EQ(service().requests().size(), 1u);
}

TEST_F(SessionService, AnUnknownStoredModelIsADeserializationError) {
  json body = docs_index();
  body["model"] = "mystery";
  host(body);
  SessionIndex loaded = session();
  auto result = loaded.load_index(runtime_, "docs");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is<session::DeserializationError>());
  EXPECT_EQ(result.error().to_string(), "Deserialization error: Unknown model id: mystery");
  // A failed load on a fresh session leaves it with no records.
  EXPECT_TRUE(loaded.records().empty());
}

}  // namespace
}  // namespace vesk::test
