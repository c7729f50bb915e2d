// The management answers as read from JSON: values, both record forms, the
// job enumerations and every failure text with its position.
#include <gtest/gtest.h>

#include <string>

#include "manage/types.hpp"

namespace vesk::manage {
namespace {

// Selects which reader failure_of runs.
enum class Record { Job, Mutation, StartBuild, InitUpload, Credentials };

// Runs the chosen reader on the text and returns its error message. It returns "(read)" when
// reading succeeds, so a case that expected an error fails with that marker in the diff.
std::string failure_of(Record record, std::string_view text) {
  auto message = [](const auto& result) { return result ? std::string("(read)") : result.error(); };
  switch (record) {
    case Record::Job: return message(read_job_status_response(text));
    case Record::Mutation: return message(read_mutation_response(text));
    case Record::StartBuild: return message(read_start_build_response(text));
    case Record::InitUpload: return message(read_init_upload_response(text));
    case Record::Credentials: return message(read_validate_credentials_response(text));
  }
  // Reached only by a value outside the five enumerators.
  return {};
}

// A complete job-status object. job_with edits it into single-key variants, so the expected
// columns of the Job cases are counted on the edited text.
constexpr std::string_view kJob =
    R"({"jobId":"j","status":"building","progress":0.5,"currentPhase":"building_index","error":null,)"
    R"("createdAt":"c","updatedAt":"u","completedAt":null})";

// Replaces the first occurrence of `from`. `from` must occur, because find then returns npos and
// std::string::replace throws out_of_range.
std::string job_with(std::string_view from, std::string_view to) {
  std::string text(kJob);
  text.replace(text.find(from), from.size(), to);
  return text;
}

// The list of status names that each unknown-status message ends with.
const std::string kStatuses = "expected one of `pending_upload`, `uploading`, `building`, `completed`, `failed`";

struct FailureCase {
  const char* name;
  Record record;
  std::string text;
  std::string message;
};

class ManageReaderFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ManageReaderFailures, MessageAndPosition) {
  const auto& c = GetParam();
  EXPECT_EQ(failure_of(c.record, c.text), c.message) << c.text;
}

// Positions are 1-based and mark where the reader stopped; for "{}" the missing jobId is reported
// at column 2, the closing brace. Duplicate keys are rejected even with equal values. A number of
// the wrong kind names the kind found, and an integer beyond 64 bits is read as floating point.
// Array forms must have exactly the field count, and an extra element is reported as trailing
// characters at its column, 17 for the third element of StartBuild.
INSTANTIATE_TEST_SUITE_P(
    Manage, ManageReaderFailures,
    ::testing::Values(
        FailureCase{"EmptyObjectNamesTheFirstRequiredKey", Record::Mutation, "{}",
                    "missing field `jobId` at line 1 column 2"},
        FailureCase{"MissingCreatedAt", Record::Job, job_with(R"("createdAt":"c",)", ""),
                    "missing field `createdAt` at line 1 column 128"},
        FailureCase{"StatusRepeatedEvenWhenEqual", Record::Mutation,
                    R"({"jobId":"j","status":"failed","status":"failed"})",
                    "duplicate field `status` at line 1 column 39"},
        FailureCase{"OptionalKeyRepeated", Record::Job, job_with(R"("error":null,)", R"("error":null,"error":"x",)"),
                    "duplicate field `error` at line 1 column 100"},
        FailureCase{"StatusInUpperCase", Record::Mutation, R"({"jobId":"j","status":"COMPLETED"})",
                    "unknown variant `COMPLETED`, " + kStatuses + " at line 1 column 33"},
        FailureCase{"UnknownPhase", Record::Job, job_with(R"("building_index")", R"("indexing")"),
                    "unknown variant `indexing`, expected one of `downloading`, `deserializing`, "
                    "`generating_embeddings`, `building_index`, `uploading`, `cleanup` at line 1 column 73"},
        FailureCase{"StatusNumber", Record::Mutation, R"({"jobId":"j","status":3})",
                    "expected value at line 1 column 23"},
        FailureCase{"StatusObjectWithoutStringKey", Record::Mutation, R"({"jobId":"j","status":{1:null}})",
                    "invalid type: integer `1`, expected variant identifier at line 1 column 24"},
        FailureCase{"ProgressString", Record::Job, job_with("0.5", R"("half")"),
                    "invalid type: string \"half\", expected f64 at line 1 column 50"},
        FailureCase{"ExpiresInFraction", Record::InitUpload, R"({"jobId":"j","uploadUrl":"u","expiresIn":1.5})",
                    "invalid type: floating point `1.5`, expected u64 at line 1 column 44"},
        FailureCase{"ExpiresInNegative", Record::InitUpload, R"({"jobId":"j","uploadUrl":"u","expiresIn":-1})",
                    "invalid value: integer `-1`, expected u64 at line 1 column 43"},
        FailureCase{"ExpiresInBeyond64Bits", Record::InitUpload,
                    R"({"jobId":"j","uploadUrl":"u","expiresIn":18446744073709551616})",
                    "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 61"},
        FailureCase{"ValidAsText", Record::Credentials, R"({"valid":"true","projectName":"n","projectId":"p"})",
                    "invalid type: string \"true\", expected a boolean at line 1 column 15"},
        FailureCase{"JobIdNotText", Record::StartBuild, R"({"jobId":7,"status":"building"})",
                    "invalid type: integer `7`, expected a string at line 1 column 10"},
        FailureCase{"ArrayTooShort", Record::Mutation, R"(["j"])",
                    "invalid length 1, expected struct MutationResponse with 2 elements at line 1 column 5"},
        FailureCase{"ArrayTooShortJob", Record::Job, R"(["j","failed",1])",
                    "invalid length 3, expected struct JobStatusResponse with 8 elements at line 1 column 16"},
        FailureCase{"ArrayTooLong", Record::StartBuild, R"(["j","building",1])",
                    "trailing characters at line 1 column 17"},
        FailureCase{"WrongTypeNamesTheRecord", Record::InitUpload, "5",
                    "invalid type: integer `5`, expected struct InitUploadResponse at line 1 column 1"},
        FailureCase{"WrongTypeCredentials", Record::Credentials, "null",
                    "invalid type: null, expected struct ValidateCredentialsResponse at line 1 column 4"},
        FailureCase{"TrailingText", Record::Mutation, R"({"jobId":"j","status":"failed"} x)",
                    "trailing characters at line 1 column 33"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unknown keys with nested values are skipped whether they come before or after the known keys.
TEST(ManageReaders, FurtherKeysOfAnyValueAreSkipped) {
  auto read = read_mutation_response(R"({"extra":[1,{"a":null}],"jobId":"j","status":"building","x":"y"})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, (MutationResponse{"j", JobStatus::Building}));
}

// progress accepts an integer (1 is read as 1.0) and exponent forms (-3e2 gives -300). Absent
// optional keys give nullopt, while an empty error string stays "".
TEST(ManageReaders, JobStatusValuesAndAbsentOptionals) {
  auto full = read_job_status_response(job_with("0.5", "1"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(*full, (JobStatusResponse{"j", JobStatus::Building, 1.0, JobPhase::BuildingIndex, std::nullopt, "c", "u",
                                      std::nullopt}));

  auto sparse = read_job_status_response(
      R"({"jobId":"j","status":"failed","progress":-3e2,"createdAt":"c","updatedAt":"u","error":""})");
  ASSERT_TRUE(sparse.ok()) << sparse.error();
  EXPECT_EQ(sparse->progress, -300.0);
  EXPECT_EQ(sparse->current_phase, std::nullopt);
  EXPECT_EQ(sparse->error, "");
  EXPECT_EQ(sparse->completed_at, std::nullopt);
}

// The array form lists the fields in declaration order. An enum value may also be an object whose
// single key is the variant name with a null value, as in {"completed":null}. A false "valid" is
// read as a value, not as a failure.
TEST(ManageReaders, ArrayFormsAndUnitVariantObjects) {
  auto mutation = read_mutation_response(R"(["j",{"completed":null}])");
  ASSERT_TRUE(mutation.ok()) << mutation.error();
  EXPECT_EQ(*mutation, (MutationResponse{"j", JobStatus::Completed}));

  auto job = read_job_status_response(R"(["j","failed",0,{"cleanup":null},"boom","c","u","d"])");
  ASSERT_TRUE(job.ok()) << job.error();
  EXPECT_EQ(*job, (JobStatusResponse{"j", JobStatus::Failed, 0.0, JobPhase::Cleanup, "boom", "c", "u", "d"}));

  auto upload = read_init_upload_response(R"(["j","http://u",0])");
  ASSERT_TRUE(upload.ok()) << upload.error();
  EXPECT_EQ(*upload, (InitUploadResponse{"j", "http://u", 0}));

  auto credentials = read_validate_credentials_response(R"({"valid":false,"projectName":"n","projectId":"p"})");
  ASSERT_TRUE(credentials.ok()) << credentials.error();
  EXPECT_EQ(*credentials, (ValidateCredentialsResponse{false, "n", "p"}));
}

// to_string yields the same snake_case names that the readers accept.
TEST(ManageTypes, WireStringsAreTheTextForms) {
  EXPECT_EQ(to_string(JobStatus::PendingUpload), "pending_upload");
  EXPECT_EQ(to_string(JobStatus::Failed), "failed");
  EXPECT_EQ(to_string(JobPhase::GeneratingEmbeddings), "generating_embeddings");
  EXPECT_EQ(to_string(JobPhase::Cleanup), "cleanup");
}

// Options with nothing set write nullopt. upsert is written whenever it is set, including when it
// is false.
TEST(ManageTypes, MutationOptionsAreWrittenOnlyWhenSet) {
  EXPECT_EQ(write_mutation_options({}), std::nullopt);
  EXPECT_EQ(write_mutation_options({true}), R"({"upsert":true})");
  EXPECT_EQ(write_mutation_options({false}), R"({"upsert":false})");
}

}  // namespace
}  // namespace vesk::manage
