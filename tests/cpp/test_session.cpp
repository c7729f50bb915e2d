// The session index on its own: model ids, the record beside the index
// through adds, deletes and fetches, and queries. Nothing here talks to the
// service (the client points at a port nobody listens on).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <ostream>

#include "test_session_support.hpp"

namespace vesk::session {
namespace {

using test::document;
using test::indexed_ids;
using test::recorded_ids;
using Ids = std::vector<std::string>;
using Vectors = std::vector<std::vector<float>>;

// Builds a session whose client points at port 9 on localhost, so nothing here reaches the
// service. The model id defaults to "custom".
SessionIndex local_session(std::string_view model_id = "custom") {
  return test::make_session("http://127.0.0.1:9/v1/manage", "session", model_id);
}

// Wraps an upsert setting in AddDocumentsOptions. An absent bool still produces options, just with
// upsert left unset.
std::optional<models::AddDocumentsOptions> upsert(std::optional<bool> value) {
  return models::AddDocumentsOptions{value};
}

// An id and the model it must parse to. An absent model means both parsing and creation must
// refuse it with the same text.
struct ModelCase {
  std::string id;
  std::optional<models::VeskModel> model;  // absent: refused

  // Prints the id so a failing case is named by its text rather than raw bytes.
  friend void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.id; }
};

class SessionModelIds : public ::testing::TestWithParam<ModelCase> {};

// parse_model and SessionIndex::create must agree. On success the index uses the parsed model, and
// the client's base URL is built from the VESK_MANAGE_HOST macro by string-literal joining. On
// refusal both give the same error text, and parse_model's error is Other.
TEST_P(SessionModelIds, ExactIdsOnly) {
  const auto& c = GetParam();
  auto parsed = parse_model(c.id);
  auto created = SessionIndex::create("s", c.id, "proj", "key");
  if (c.model) {
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*parsed, *c.model);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(created->index().model(), *c.model);
    EXPECT_EQ(created->client().base_url(), "https://" VESK_MANAGE_HOST "/v1/manage");
    return;
  }
  const std::string text =
      "Invalid model_id '" + c.id + "'. Expected 'vesk-compact', 'vesk-standard', or 'custom'.";
  ASSERT_FALSE(parsed.ok());
  EXPECT_TRUE(parsed.error().is<Other>());
  EXPECT_EQ(parsed.error().to_string(), text);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().to_string(), text);
}

INSTANTIATE_TEST_SUITE_P(
    Session, SessionModelIds,
    ::testing::Values(ModelCase{"vesk-compact", models::VeskModel::Compact},
                      ModelCase{"vesk-standard", models::VeskModel::Standard},
                      ModelCase{"custom", models::VeskModel::Custom}, ModelCase{"", std::nullopt},
                      ModelCase{"Custom", std::nullopt}, ModelCase{" custom", std::nullopt},
                      ModelCase{"vesk-compact ", std::nullopt}, ModelCase{"other", std::nullopt}),
    [](const auto& info) {
      // Test names may only hold letters, digits and underscores, so every other character becomes
      // '_'. The index prefix keeps names unique even when ids share a stem, as with
      // "vesk-compact" giving Case0_vesk_compact. An empty id still gets a name, here Case3_.
      std::string name;
      for (char c : info.param.id) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return "Case" + std::to_string(info.index) + "_" + name;
    });

// Cloud and deserialization errors get a fixed prefix in front of their own text, while Other is
// printed unchanged.
TEST(SessionError, Texts) {
  EXPECT_EQ(SessionError(CloudFailure{cloud::IndexNotFound{"docs"}}).to_string(),
            "Cloud error: Index not found: docs");
  EXPECT_EQ(SessionError(DeserializationError{"Invalid magic number"}).to_string(),
            "Deserialization error: Invalid magic number");
  EXPECT_EQ(SessionError(Other{"plain"}).to_string(), "plain");
}

// One batch, then what the record holds under "a": its text and vector.
struct RecordCase {
  const char* name;
  // Three states: no options at all, options with upsert unset, or upsert set to true or false.
  std::optional<std::optional<bool>> options;  // outer absent: no options
  std::vector<models::DocumentInfo> documents;
  Vectors vectors;
  std::string text;
  std::vector<float> vector;
  // The added and updated counts expected from the one batch.
  index::AddCounts counts;

  friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
};

class SessionRecordRules : public ::testing::TestWithParam<RecordCase> {};

// One batch carries "a" twice. The counts, the single record under "a", and the index's first
// document must all agree on which copy won.
TEST_P(SessionRecordRules, RepeatedIdsInOneBatch) {
  const auto& c = GetParam();
  SessionIndex session = local_session();
  std::optional<models::AddDocumentsOptions> options;
  if (c.options) options = upsert(*c.options);
  auto counts = session.add_docs(c.documents, c.vectors, options);
  ASSERT_TRUE(counts.ok()) << counts.error();
  EXPECT_EQ(counts->added, c.counts.added);
  EXPECT_EQ(counts->updated, c.counts.updated);
  ASSERT_EQ(session.records().count("a"), 1u);
  const Record& record = session.records().at("a");
  EXPECT_EQ(record.document.text, c.text);
  EXPECT_EQ(record.vector, c.vector);
  EXPECT_EQ(session.index().get_documents(std::nullopt).at(0).text, c.text);
}

// Two documents with the same id and different texts, paired with two distinct vectors so the
// winning copy can be told apart.
const std::vector<models::DocumentInfo> kTwiceA{document("a", "first"), document("a", "second")};
const Vectors kTwoVectors{{1.0f, 0.0f}, {0.0f, 1.0f}};

// Unless upsert is false, the second copy replaces the first, counting 1 added and 1 updated. With
// upsert false the second copy is skipped, counting 1 added and 0 updated, and "first" with {1,0}
// stays.
INSTANTIATE_TEST_SUITE_P(
    Session, SessionRecordRules,
    ::testing::Values(
        RecordCase{"NoOptionsLastWins", std::nullopt, kTwiceA, kTwoVectors, "second", {0.0f, 1.0f}, {1, 1}},
        RecordCase{"UpsertAbsentLastWins", std::optional<bool>{}, kTwiceA, kTwoVectors, "second",
                   {0.0f, 1.0f}, {1, 1}},
        RecordCase{"UpsertTrueLastWins", std::optional<bool>{true}, kTwiceA, kTwoVectors, "second",
                   {0.0f, 1.0f}, {1, 1}},
        RecordCase{"UpsertFalseFirstWins", std::optional<bool>{false}, kTwiceA, kTwoVectors, "first",
                   {1.0f, 0.0f}, {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// With upsert false, the existing "a" keeps its text, metadata and vector, and only "b" is added.
// A later upsert true replaces the whole document, so the metadata is gone, and takes the new
// vector.
TEST(SessionRecords, UpsertFalseKeepsWhatWasRecordedAndUpsertReplacesIt) {
  SessionIndex session = local_session();
  ASSERT_TRUE(session.add_docs({document("a", "old", models::Metadata{{"v", "1"}})}, {{1.0f, 0.0f}},
                               std::nullopt)
                  .ok());
  auto skipped = session.add_docs({document("a", "new"), document("b", "bee")}, {{0.0f, 1.0f}, {0.5f, 0.5f}},
                                  upsert(false));
  ASSERT_TRUE(skipped.ok());
  EXPECT_EQ(skipped->added, 1u);
  EXPECT_EQ(skipped->updated, 0u);
  EXPECT_EQ(session.records().at("a").document, document("a", "old", models::Metadata{{"v", "1"}}));
  EXPECT_EQ(session.records().at("a").vector, (std::vector<float>{1.0f, 0.0f}));

  ASSERT_TRUE(session.add_docs({document("a", "new")}, {{0.0f, 1.0f}}, upsert(true)).ok());
  EXPECT_EQ(session.records().at("a").document, document("a", "new"));
  EXPECT_EQ(session.records().at("a").vector, (std::vector<float>{0.0f, 1.0f}));
  EXPECT_EQ(recorded_ids(session), (Ids{"a", "b"}));
}

// The vector recorded comes from the vectors argument, not the document's own embedding field.
// get_docs returns documents without any embedding.
TEST(SessionRecords, TheDocumentsOwnEmbeddingIsNotWhatIsRecorded) {
  SessionIndex session = local_session();
  models::DocumentInfo with_own = document("a", "text");
  with_own.embedding = std::vector<float>{9.0f, 9.0f};
  ASSERT_TRUE(session.add_docs({with_own}, {{1.0f, 2.0f}}, std::nullopt).ok());
  EXPECT_EQ(session.records().at("a").vector, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(session.get_docs(std::nullopt).at(0).embedding, std::nullopt);
}

// Batches the index refuses: nothing is recorded and the index is as before.
struct RefusedBatch {
  // Test name, then a batch the index must refuse as a whole.
  const char* name;
  std::vector<models::DocumentInfo> documents;
  Vectors vectors;

  friend void PrintTo(const RefusedBatch& c, std::ostream* os) { *os << c.name; }
};

class SessionRefusedBatch : public ::testing::TestWithParam<RefusedBatch> {};

// A valid "kept" document goes in first. After the refusal, the record, the indexed ids, the
// index's text and its serialized embeddings must still be exactly as before, with a non-empty
// error.
TEST_P(SessionRefusedBatch, ChangesNeitherTheRecordNorTheIndex) {
  const auto& c = GetParam();
  SessionIndex session = local_session();
  ASSERT_TRUE(session.add_docs({document("kept", "kept text")}, {{1.0f, 0.0f}}, std::nullopt).ok());

  auto refused = session.add_docs(c.documents, c.vectors, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(recorded_ids(session), Ids{"kept"});
  EXPECT_EQ(indexed_ids(session), Ids{"kept"});
  EXPECT_EQ(session.records().at("kept").document.text, "kept text");
  EXPECT_EQ(session.records().at("kept").vector, (std::vector<float>{1.0f, 0.0f}));
  EXPECT_EQ(session.index().get_documents(std::nullopt).at(0).text, "kept text");
  EXPECT_EQ(session.index().serialize().embeddings, (Vectors{{1.0f, 0.0f}}));
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The cases cover an empty vector, and a vector of 3 or 1 floats where 2 was set by "kept". They
// also cover fewer vectors than documents, and NaN values. In the last case the bad vector comes
// after a valid new "a", and "a" must not be added either.
INSTANTIATE_TEST_SUITE_P(
    Session, SessionRefusedBatch,
    ::testing::Values(
        RefusedBatch{"SecondVectorEmpty", {document("a", "x"), document("b", "y")}, {{1.0f, 0.0f}, {}}},
        RefusedBatch{"SecondVectorOfAnotherLength", {document("a", "x"), document("b", "y")},
                     {{1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}},
        RefusedBatch{"ReplacementOfAnotherLength", {document("kept", "changed")}, {{1.0f}}},
        RefusedBatch{"FewerVectorsThanDocuments", {document("a", "x"), document("b", "y")}, {{1.0f, 0.0f}}},
        RefusedBatch{"NanInANewDocument", {document("a", "x")}, {{kNaN, 0.0f}}},
        RefusedBatch{"NanInAReplacementAfterANewDocument", {document("a", "x"), document("kept", "changed")},
                     {{1.0f, 0.0f}, {0.0f, kNaN}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only ids the index held are counted, so "missing" adds nothing and the first call returns 2.
// Repeating the call finds none of them and returns 0.
TEST(SessionRecords, DeleteRemovesFromBothAndCountsWhatTheIndexHeld) {
  SessionIndex session = local_session();
  ASSERT_TRUE(session.add_docs({document("a"), document("b"), document("c")},
                               {{1.0f}, {2.0f}, {3.0f}}, std::nullopt)
                  .ok());
  const Ids gone{"a", "c", "missing"};
  EXPECT_EQ(session.delete_docs(gone), 2u);
  EXPECT_EQ(recorded_ids(session), Ids{"b"});
  EXPECT_EQ(indexed_ids(session), Ids{"b"});
  EXPECT_EQ(session.delete_docs(gone), 0u);
}

// No options, or options without an id list, return every document. An empty id list returns none.
// Unknown ids are dropped and a repeated id gives one result. Every returned document lacks an
// embedding, and a full document including metadata comes back unchanged.
TEST(SessionRecords, GetDocsSelectsFromTheRecordWithoutEmbeddings) {
  SessionIndex session = local_session();
  ASSERT_TRUE(session.add_docs({document("a", "x", models::Metadata{{"k", "v"}}), document("b", "y")},
                               {{1.0f}, {2.0f}}, std::nullopt)
                  .ok());
  // Sorts the ids so the checks do not depend on the order documents come back in.
  auto ids_of = [](const std::vector<models::DocumentInfo>& documents) {
    Ids ids;
    for (const auto& d : documents) {
      EXPECT_EQ(d.embedding, std::nullopt);
      ids.push_back(d.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(ids_of(session.get_docs(std::nullopt)), (Ids{"a", "b"}));
  EXPECT_EQ(ids_of(session.get_docs(models::GetDocumentsOptions{})), (Ids{"a", "b"}));
  EXPECT_EQ(ids_of(session.get_docs(models::GetDocumentsOptions{Ids{}})), Ids{});
  EXPECT_EQ(ids_of(session.get_docs(models::GetDocumentsOptions{Ids{"b", "zz", "b"}})), Ids{"b"});
  auto a = session.get_docs(models::GetDocumentsOptions{Ids{"a"}});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], document("a", "x", models::Metadata{{"k", "v"}}));
}

// vesk-compact needs 384 floats, so the query uses a 384-length unit vector and finds the one
// document under the index name "session". A 1-float vector is then refused, and the session must
// pass on exactly the error the index itself gives for the same arguments.
TEST(SessionQuery, GoesToTheIndexAndPassesItsErrorsOnUnchanged) {
  SessionIndex session = local_session("vesk-compact");
  std::vector<float> axis(384, 0.0f);
  axis[0] = 1.0f;
  ASSERT_TRUE(session.add_docs({document("a", "apple pie")}, {axis}, std::nullopt).ok());
  auto found = session.query("apple", 5, axis, 0.8f, std::nullopt);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->docs.size(), 1u);
  EXPECT_EQ(found->index_name, "session");

  auto direct = session.index().query("apple", 5, std::vector<float>{1.0f}, 0.8f, std::nullopt);
  auto refused = session.query("apple", 5, {1.0f}, 0.8f, std::nullopt);
  ASSERT_FALSE(refused.ok());
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(refused.error(), direct.error());
}

}  // namespace
}  // namespace vesk::session
