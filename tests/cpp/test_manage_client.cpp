// ManageClient: the "addDocs" body byte for byte, index creation against the
// reference service from the checks to the poll, and error texts that never
// carry the project key.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "manage/bulk_payload.hpp"
#include "manage/client.hpp"
#include "test_manage_support.hpp"

namespace vesk::manage {
namespace {

using namespace std::chrono_literals;
using models::DocumentInfo;
using test::ManageTest;

struct AddDocsCase {
  const char* name;
  std::vector<DocumentInfo> docs;
  std::optional<MutationOptions> options;
  std::string docs_json;     // the "docs" value
  std::string options_json;  // ",\"options\":..." or empty
};

class AddDocsBody : public ::testing::TestWithParam<AddDocsCase> {};

// The body is the fixed envelope with members in the byte order of their keys: action, docs,
// indexName, options when given, then projectId.
TEST_P(AddDocsBody, KeysInByteOrderAndOptionalPartsOnlyWhenPresent) {
  const auto& c = GetParam();
  const std::string body = write_add_docs_body("proj", "idx", c.docs, c.options);
  EXPECT_EQ(body, R"({"action":"addDocs","docs":)" + c.docs_json + R"(,"indexName":"idx")" + c.options_json +
                      R"(,"projectId":"proj"})");
  // The envelope that the service client writes for the same members.
  std::vector<cloud::RawMember> members{{"docs", c.docs_json}, {"indexName", R"("idx")"}};
  // Strips the leading ,"options": to leave only the options value.
  const std::string options = c.options_json.empty() ? "" : c.options_json.substr(std::string(",\"options\":").size());
  if (!options.empty()) members.push_back({"options", options});
  EXPECT_EQ(body, cloud::write_raw_envelope("addDocs", "proj", members));
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// MutationOptions{} writes no options member, while {false} and {true} write upsert; empty
// metadata and an empty embedding are still written. Float components are written as the float's
// exact double value, so 0.1f becomes 0.10000000149011612, and NaN and infinities become null.
// Keys inside a document are sorted (embedding before id), but the documents keep their given
// order.
INSTANTIATE_TEST_SUITE_P(
    Manage, AddDocsBody,
    ::testing::Values(
        AddDocsCase{"NoDocuments", {}, std::nullopt, "[]", ""},
        AddDocsCase{"BareDocument", {{"a", "t", std::nullopt, std::nullopt}}, std::nullopt,
                    R"([{"id":"a","text":"t"}])", ""},
        AddDocsCase{"EmptyMetadataAndEmbedding", {{"a", "t", models::Metadata{}, std::vector<float>{}}},
                    MutationOptions{}, R"([{"embedding":[],"id":"a","metadata":{},"text":"t"}])", ""},
        AddDocsCase{"ComponentsWidenedExactly",
                    {{"a", "t", models::Metadata{{"z", "1"}, {"Z", "2"}},
                      std::vector<float>{0.1f, 1.0f, -2.5f, 1e-7f, kNaN, -kInf, 3e38f}}},
                    MutationOptions{false},
                    R"([{"embedding":[0.10000000149011612,1.0,-2.5,1.0000000116860974e-7,null,null,)"
                    R"(3.0000000054977558e38],"id":"a","metadata":{"Z":"2","z":"1"},"text":"t"}])",
                    R"(,"options":{"upsert":false})"},
        AddDocsCase{"DocumentsInTheirOrder",
                    {{"b", "2", std::nullopt, std::nullopt}, {"a", "1", std::nullopt, std::vector<float>{2.0f}}},
                    MutationOptions{true}, R"([{"id":"b","text":"2"},{"embedding":[2.0],"id":"a","text":"1"}])",
                    R"(,"options":{"upsert":true})"}),
    [](const auto& info) { return std::string(info.param.name); });

class ManageCreate : public ManageTest {
 protected:
  // Two documents with 2-component embeddings, only the first with metadata.
  static std::vector<DocumentInfo> two_docs() {
    return {{"a", "alpha", models::Metadata{{"k", "v"}}, std::vector<float>{0.5f, 1.0f}},
            {"b", "beta", std::nullopt, std::vector<float>{-2.0f, 0.25f}}};
  }
};

TEST_F(ManageCreate, UploadsThePayloadBuildsAndPollsTheUploadJob) {
  plan_jobs(1);
  const auto docs = two_docs();
  std::vector<JobProgress> reports;
  auto result = make_client().create_index("fresh", docs, "my-model", [&](JobProgress p) { reports.push_back(p); });
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result->index_name, "fresh");
  EXPECT_EQ(result->doc_count, 2u);
  // With this plan, the progress callback is called twice.
  EXPECT_EQ(reports.size(), 2u);

  const auto requests = service().requests();
  ASSERT_EQ(requests.size(), 5u);
  const std::string job = result->job_id;
  // The requests run initUpload with count and dimension, the payload PUT to /upload/<job>,
  // startBuild, then getJobStatus, five in all here.
  EXPECT_EQ(requests[0].body,
            R"({"action":"initUpload","dimension":2,"docCount":2,"indexName":"fresh","modelId":"my-model",)"
            R"("projectId":"proj-test"})");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].path, "/upload/" + job);
  // The upload body is the bulk payload, byte for byte.
  EXPECT_EQ(requests[1].body, *helpers::serialize_bulk_payload(docs, 2));
  EXPECT_EQ(requests[2].body, R"({"action":"startBuild","jobId":")" + job + R"(","projectId":"proj-test"})");
  EXPECT_EQ(requests[3].body, R"({"action":"getJobStatus","jobId":")" + job + R"(","projectId":"proj-test"})");

  // The reference service's state shows the index built from the uploaded vectors.
  const nlohmann::json state = service().control(http::Method::Get, "state");
  ASSERT_EQ(state.at("indexes").size(), 1u);
  const auto& index = state.at("indexes")[0];
  EXPECT_EQ(index.at("name"), "fresh");
  EXPECT_EQ(index.at("model").at("id"), "my-model");
  EXPECT_EQ(index.at("embeddings"), nlohmann::json::parse("[[0.5,1.0],[-2.0,0.25]]"));
}

// No documents still go through the service: dimension 0, count 0, and a 22-byte upload holding
// just the header and [].
TEST_F(ManageCreate, NoDocumentsSendAnEmptyPayload) {
  auto result = make_client().create_index("empty", {}, "vesk-compact");
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result->doc_count, 0u);
  const auto requests = service().requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find(R"("dimension":0,"docCount":0,)"), std::string::npos) << requests[0].body;
  EXPECT_EQ(requests[1].body.size(), 22u);
}

// Validation runs before any request, so a refused document set leaves the service untouched.
TEST_F(ManageCreate, RefusedDocumentsSendNothing) {
  std::vector<DocumentInfo> docs = two_docs();
  docs[1].embedding.reset();
  auto result = make_client().create_index("fresh", docs, "custom");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(),
            "Validation error: Mixed embeddings: either all documents must have embeddings or none");
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(ManageCreate, TheBuildAnswersJobIdIsIgnored) {
  // startBuild answers success with a different job id, and the client must keep polling the job
  // from the upload.
  service().fault({{"action", "startBuild"}, {"status", 200}, {"body", R"({"jobId":"other","status":"building"})"}});
  ManageTimings timings = test::fast_timings();
  // Short poll timings make the wait for the unfinished job end quickly.
  timings.poll = {20ms, 300ms};
  auto result = make_client(timings).create_index("fresh", two_docs(), "custom");
  // The service never started the build: its job stays "uploading".
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is<cloud::JobTimeout>());
  // The job id is read from the upload path, and every getJobStatus must carry it.
  const std::string upload_path = records_with_path("/upload/").at(0).at("path");
  const std::string job = upload_path.substr(std::string_view("/upload/").size());
  std::size_t polls = 0;
  for (const auto& request : service().requests()) {
    if (request.body.find("getJobStatus") == std::string::npos) continue;
    ++polls;
    EXPECT_NE(request.body.find(R"("jobId":")" + job + "\""), std::string::npos) << request.body;
  }
  EXPECT_GT(polls, 0u);
}

TEST_F(ManageCreate, AFailedStepEndsTheCreation) {
  // A 409 on startBuild ends the creation with the status and body in the error text, and no poll
  // follows.
  service().fault({{"action", "startBuild"}, {"status", 409}, {"body", "started"}});
  auto result = make_client().create_index("fresh", two_docs(), "custom");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "Invalid response: HTTP 409 Conflict: started");
  EXPECT_EQ(actions(), (std::vector<std::string>{"initUpload", "startBuild"}));
}

class ManageSecret : public ManageTest {};

// The key echoed by the service, whether in an error body or in a job's failure message, appears
// as *** in the error text.
TEST_F(ManageSecret, AnEchoedKeyIsHiddenInEveryErrorText) {
  const std::string key = "s3cret-key";
  service().control(http::Method::Post, "credentials", {{"projectKey", key}});
  service().fault({{"action", "getIndex"}, {"status", 401}, {"body", "bad key " + key + "!"}});
  auto client = make_client(test::fast_timings(), key);
  auto info = client.get_index("docs");
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().to_string(), "Invalid response: Authentication failed (HTTP 401 Unauthorized): bad key ***!");

  host_docs();
  plan_jobs(0, "failed", "job of " + key);
  const std::vector<std::string> ids{"a"};
  auto deleted = client.delete_docs("docs", ids);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().to_string(), "Job failed: job of ***");
}

}  // namespace
}  // namespace vesk::manage
