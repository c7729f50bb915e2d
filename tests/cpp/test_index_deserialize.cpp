/*
 * Tests Index::deserialize, which takes a serialized index (name, version, model, dimension,
 * embeddings, doc_ids) and a list of documents, and either replaces the whole content or returns
 * one error and leaves the index exactly as it was. The failure cases each spoil one copy of
 * valid_load, and pairs of faults fix the order of the checks. The other tests cover what a load
 * keeps and resets, repeated ids, a dimension of zero, loads without vectors, an empty load, and a
 * keyword index that must match a fresh build.
 */
#include <gtest/gtest.h>

#include <functional>

#include "test_index_support.hpp"

namespace vesk::index {
namespace {

using namespace testing_support;
using models::VeskModel;

// The two arguments deserialize takes, kept together so a case can spoil either.
struct Load {
  models::SerializedIndex serialized;
  std::vector<models::DocumentInfo> documents;
};

// A valid load of three documents with vectors of length 2.
Load valid_load() {
  Load load;
  load.serialized.name = "loaded";
  load.serialized.version = "1.2.3";
  load.serialized.model = {"vesk-standard", "9.9.9"};
  load.serialized.dimension = 2;
  load.serialized.embeddings = {{1, 0}, {0, 1}, {1, 1}};
  load.serialized.doc_ids = {"x", "y", "z"};
  // The documents come in another order than doc_ids; the index lists them in doc_ids order, x, y,
  // z, so they are matched by id.
  load.documents = {doc("z", "zebra"), doc("x", "xenon"), doc("y", "yak")};
  return load;
}

// An index with content of its own, so a failed load can be seen to leave it.
Index existing_index() {
  // One document with a vector of length 3 under the Compact model, and updated_at set to
  // kSentinel, so a failed load can be seen to leave every field alone.
  Index index("mine", VeskModel::Compact);
  EXPECT_TRUE(index.add_documents({{doc("a", "apple")}}, Vectors{{1, 2, 3}}, std::nullopt).ok());
  IndexTestAccess::set_updated_at(index, kSentinel);
  return index;
}

// name becomes the test name through the generator lambda, spoil changes the valid load, and
// message is the exact error expected.
struct FailureCase {
  std::string name;
  std::function<void(Load&)> spoil;
  std::string message;
};

class DeserializeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DeserializeFailure, ReportsAndLeavesTheIndexAsItWas) {
  Load load = valid_load();
  GetParam().spoil(load);
  Index index = existing_index();
  const Snapshot before(index);
  const auto result = index.deserialize(load.serialized, load.documents);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().message);
  // Snapshot compares the index's full state before and after the failed load.
  EXPECT_EQ(Snapshot(index), before);
  EXPECT_EQ(index.name(), "mine");
  EXPECT_EQ(index.model(), VeskModel::Compact);
  EXPECT_EQ(IndexTestAccess::keyword_positions(index, "apple"), std::vector<std::uint64_t>{0});
}

// Each case spoils one thing, and some spoil two to show which check comes first.
INSTANTIATE_TEST_SUITE_P(
    Messages, DeserializeFailure,
    ::testing::Values(
        FailureCase{"blank_name",
                    [](Load& l) {
                      // A name of whitespace only, here including an ideographic space, is blank;
                      // doc_ids is also short by one, so the name is checked before the counts.
                      l.serialized.name = " \u3000\t";
                      l.serialized.doc_ids.pop_back();
                    },
                    "Invalid serialized index: missing or invalid name"},
        FailureCase{"vector_count",
                    [](Load& l) {
                      // Three doc_ids against two embeddings and two documents: the embeddings
                      // count is reported before the documents count.
                      l.serialized.embeddings.pop_back();
                      l.documents.pop_back();
                    },
                    "Invalid serialized index: embeddings array length must match docIds array length"},
        FailureCase{"document_count",
                    [](Load& l) {
                      // A short document list beside an unknown model id: the count is checked
                      // before the model.
                      l.documents.pop_back();
                      l.serialized.model.id = "other";
                    },
                    "Invalid serialized index: documents array length must match docIds array length"},
        FailureCase{"unknown_model",
                    [](Load& l) {
                      // The model id is matched by case, so this spelling is unknown, and that is
                      // reported before the empty document id.
                      l.serialized.model.id = "Vesk-Standard";
                      l.documents[0].id = "";
                    },
                    "Unknown model id: Vesk-Standard"},
        FailureCase{"vector_length_against_dimension",
                    [](Load& l) {
                      // A vector of length 3 against dimension 2, reported before the empty
                      // document id.
                      l.serialized.embeddings[1] = {1, 2, 3};
                      l.documents[0].id = "";
                    },
                    "Invalid serialized index: embedding 1 has length 3 but expected 2"},
        FailureCase{"vector_lengths_disagree",
                    [](Load& l) {
                      // With dimension 0 the expected length comes from the first vector, 2, so
                      // vector 2, of length 1, fails with expected 2.
                      l.serialized.dimension = 0;
                      l.serialized.embeddings[2] = {1};
                    },
                    "Invalid serialized index: embedding 2 has length 1 but expected 2"},
        FailureCase{"all_vectors_against_dimension",
                    [](Load& l) { l.serialized.dimension = 5; },
                    "Invalid serialized index: embedding 0 has length 2 but expected 5"},
        FailureCase{"blank_document_id",
                    [](Load& l) {
                      // A no-break space alone counts as a blank id; documents[2] also becomes a
                      // second z, so the blank check comes first.
                      l.documents[1].id = "\u00A0";
                      l.documents[2].id = "z";
                    },
                    "Invalid serialized index: document id cannot be empty"},
        FailureCase{"duplicate_document_id",
                    [](Load& l) {
                      // documents[0] and documents[2] are both z, and w in doc_ids has no
                      // document: the duplicate is reported before the missing id.
                      l.documents[2].id = "z";
                      l.serialized.doc_ids[0] = "w";
                    },
                    "Invalid serialized index: duplicate document id: z"},
        FailureCase{"missing_document", [](Load& l) { l.serialized.doc_ids[1] = "q"; },
                    "Invalid serialized index: missing document for id: q"}),
    [](const auto& info) { return info.param.name; });

TEST(Deserialize, ReplacesTheContent) {
  Load load = valid_load();
  // Document x carries {7, 7} while its serialized vector is {1, 0}: the document is stored as
  // given, and serialize still returns the loaded vectors.
  load.documents[1].embedding = std::vector<float>{7, 7};
  Index index = existing_index();
  const std::string created = index.created_at();
  ASSERT_TRUE(index.deserialize(load.serialized, load.documents).ok());

  EXPECT_EQ(index.name(), "loaded");
  EXPECT_EQ(index.version(), "1.2.3");
  EXPECT_EQ(index.model(), VeskModel::Standard);
  EXPECT_EQ(index.dimension(), 2u);
  // created_at is kept from the index being replaced, while updated_at is set anew.
  EXPECT_EQ(index.created_at(), created);
  EXPECT_NE(index.updated_at(), kSentinel);
  const auto documents = index.get_documents(std::nullopt);
  EXPECT_EQ(ids_of(documents), (Ids{"x", "y", "z"}));
  EXPECT_EQ(documents[0].embedding, (std::vector<float>{7, 7})) << "documents are stored as passed";
  EXPECT_EQ(index.serialize().embeddings, load.serialized.embeddings);
  const models::IndexInfo info = index.get_info();
  EXPECT_EQ(info.version, "1.2.3");
  // The loaded model version 9.9.9 is not kept; get_info reports 0.6.0 for the model.
  EXPECT_EQ(info.model, (models::ModelRef{"vesk-standard", "0.6.0"}));
  // Positions follow doc_ids, so yak, the text of y, is at position 1, and apple from the old
  // content is gone.
  EXPECT_EQ(IndexTestAccess::keyword_positions(index, "yak"), std::vector<std::uint64_t>{1});
  EXPECT_EQ(IndexTestAccess::keyword_positions(index, "apple"), std::vector<std::uint64_t>{});
}

TEST(Deserialize, KeepsNameUntrimmedAndVersionWhenBlank) {
  Load load = valid_load();
  load.serialized.name = "  spaced ";
  load.serialized.version = " \t";
  Index index = existing_index();
  ASSERT_TRUE(index.deserialize(load.serialized, load.documents).ok());
  EXPECT_EQ(index.name(), "  spaced ");
  // The name is kept with its spaces, while a blank version is replaced by 0.6.0.
  EXPECT_EQ(index.version(), "0.6.0");
}

TEST(Deserialize, RepeatedIdStoresTheSameDocumentAtEachPosition) {
  Load load = valid_load();
  // Both positions name a, so both store document a; document b is not stored, and asking for a
  // and b gives a twice.
  load.serialized.doc_ids = {"a", "a"};
  load.serialized.embeddings = {{1, 0}, {0, 1}};
  load.documents = {doc("a", "apple"), doc("b", "banana")};
  Index index("i", VeskModel::Custom);
  ASSERT_TRUE(index.deserialize(load.serialized, load.documents).ok());
  EXPECT_EQ(ids_of(index.get_documents(std::nullopt)), (Ids{"a", "a"}));
  EXPECT_EQ(ids_of(index.get_documents(models::GetDocumentsOptions{Ids{"a", "b"}})), (Ids{"a", "a"}));
  EXPECT_EQ(IndexTestAccess::keyword_positions(index, "apple"), (std::vector<std::uint64_t>{0, 1}));

  // An upsert replaces the first position only; a delete removes both.
  ASSERT_TRUE(index.add_documents({{doc("a", "cherry")}}, Vectors{{5, 5}}, std::nullopt).ok());
  // The upsert replaces only the first position's vector, {1, 0} to {5, 5}, and only that
  // position's text.
  EXPECT_EQ(index.serialize().embeddings, (Vectors{{5, 5}, {0, 1}}));
  EXPECT_EQ(index.get_documents(std::nullopt)[1].text, "apple");
  // The count is of positions removed, two for one id.
  EXPECT_EQ(index.delete_documents(Ids{"a"}), 2u);
  EXPECT_EQ(index.doc_count(), 0u);
}

TEST(Deserialize, DimensionZeroLeavesItUnsetAndTheVectorsBind) {
  Load load = valid_load();
  load.serialized.dimension = 0;
  Index index("i", VeskModel::Custom);
  ASSERT_TRUE(index.deserialize(load.serialized, load.documents).ok());
  EXPECT_EQ(index.dimension(), std::nullopt);
  // dimension() stays unset, yet serialize reports 2, the length of the loaded vectors.
  EXPECT_EQ(index.serialize().dimension, 2u);

  const auto wrong = index.add_documents({{doc("n")}}, Vectors{{1, 2, 3}}, std::nullopt);
  // The loaded vectors still bind new ones to length 2; only a matching add sets dimension().
  EXPECT_EQ(wrong.error(), "Invalid embedding length: expected 2 but received 3.");
  EXPECT_EQ(index.doc_count(), 3u);
  ASSERT_TRUE(index.add_documents({{doc("n")}}, Vectors{{4, 4}}, std::nullopt).ok());
  EXPECT_EQ(index.dimension(), 2u);
  EXPECT_EQ(index.serialize().embeddings.back(), (std::vector<float>{4, 4}));
}

TEST(Deserialize, EmptyVectorsOfAnUndimensionedLoadRefuseEveryAdd) {
  // What a version-2 binary of dimension 0 gives: one empty vector per id.
  Load load = valid_load();
  load.serialized.dimension = 0;
  load.serialized.embeddings = {{}, {}, {}};
  Index index("i", VeskModel::Custom);
  ASSERT_TRUE(index.deserialize(load.serialized, load.documents).ok());
  EXPECT_EQ(index.serialize().embeddings, (Vectors{{}, {}, {}}));
  EXPECT_EQ(index.serialize().dimension, 0u);
  // Every vector is empty, so the length to match is 0 and any non-empty vector is refused,
  // leaving doc_count and updated_at as they were.
  EXPECT_EQ(IndexTestAccess::vectors(index).dimension, 0u);

  IndexTestAccess::set_updated_at(index, kSentinel);
  const auto result = index.add_documents({{doc("n")}}, Vectors{{1, 2, 3}}, std::nullopt);
  EXPECT_EQ(result.error(), "Invalid embedding length: expected 0 but received 3.");
  EXPECT_EQ(index.doc_count(), 3u);
  EXPECT_EQ(index.updated_at(), kSentinel);

  EXPECT_EQ(index.delete_documents(Ids{"y"}), 1u);
  // Deleting still works and drops the matching empty vector.
  EXPECT_EQ(index.serialize().embeddings, (Vectors{{}, {}}));
}

// Loads three documents and no vectors, then sets updated_at to kSentinel so a refused add can be
// seen to leave it.
class LoadedWithoutVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    Load load = valid_load();
    load.serialized.embeddings.clear();
    ASSERT_TRUE(index.deserialize(load.serialized, load.documents).ok());
    IndexTestAccess::set_updated_at(index, kSentinel);
  }
  Index index{"i", VeskModel::Custom};
};

TEST_F(LoadedWithoutVectors, HoldsDocumentsAndNoVectors) {
  EXPECT_EQ(index.doc_count(), 3u);
  EXPECT_TRUE(index.serialize().embeddings.empty());
  // The loaded dimension, 2, is still reported with no vectors held.
  EXPECT_EQ(index.serialize().dimension, 2u);
  EXPECT_EQ(IndexTestAccess::vectors(index).count(), 0u);
  EXPECT_EQ(IndexTestAccess::keyword_positions(index, "xenon"), std::vector<std::uint64_t>{0});
}

TEST_F(LoadedWithoutVectors, AddIsRefusedAndChangesNothing) {
  const Snapshot before(index);
  // Both an existing id and a new one are refused while documents without vectors are held.
  for (const std::string id : {"x", "new"}) {
    const auto result = index.add_documents({{doc(id, "text")}}, Vectors{{1, 1}}, std::nullopt);
    EXPECT_EQ(result.error(), "Cannot add documents: the index holds documents without embeddings");
    EXPECT_EQ(Snapshot(index), before);
  }
}

TEST_F(LoadedWithoutVectors, DeleteRemovesDocuments) {
  EXPECT_EQ(index.delete_documents(Ids{"x", "z"}), 2u);
  EXPECT_EQ(ids_of(index.get_documents(std::nullopt)), Ids{"y"});
  EXPECT_TRUE(index.serialize().embeddings.empty());
  EXPECT_EQ(IndexTestAccess::keyword_positions(index, "yak"), std::vector<std::uint64_t>{0});
  // Once empty, the index takes vectors again.
  EXPECT_EQ(index.delete_documents(Ids{"y"}), 1u);
  ASSERT_TRUE(index.add_documents({{doc("n")}}, Vectors{{1, 1}}, std::nullopt).ok());
  EXPECT_EQ(index.serialize().embeddings, (Vectors{{1, 1}}));
}

TEST(Deserialize, EmptyLoadLeavesAnIndexThatTakesVectors) {
  Load load = valid_load();
  load.serialized.dimension = 0;
  load.serialized.embeddings.clear();
  load.serialized.doc_ids.clear();
  load.documents.clear();
  Index index = existing_index();
  ASSERT_TRUE(index.deserialize(load.serialized, load.documents).ok());
  EXPECT_EQ(index.doc_count(), 0u);
  // The term lookup has no value at all here, whereas after the non-empty load in
  // ReplacesTheContent it compared equal to an empty list.
  EXPECT_FALSE(IndexTestAccess::keyword_positions(index, "apple").has_value());
  ASSERT_TRUE(index.add_documents({{doc("n")}}, Vectors{{1, 1, 1, 1}}, std::nullopt).ok());
  // The first add after the empty load sets the dimension from its vector length, 4.
  EXPECT_EQ(index.dimension(), 4u);
}

TEST(Deserialize, KeywordIndexMatchesAFreshBuild) {
  Load load = valid_load();
  // Metadata is added so the comparison also covers metadata text, which the query kind tests.
  load.documents[0].metadata = models::Metadata{{"kind", "Striped animals"}};
  Index index("i", VeskModel::Custom);
  ASSERT_TRUE(index.deserialize(load.serialized, load.documents).ok());
  const auto fresh = hybridsearch::KeywordIndex::build(index.get_documents(std::nullopt));
  for (const std::string query : {"zebra animal", "kind", "xenon yak"}) {
    // The index's stored keyword index must give the same results as KeywordIndex::build over the
    // stored documents, searched with a limit of 1000.
    EXPECT_EQ(IndexTestAccess::stored_search(index, query), fresh.search(query, 1000)) << query;
  }
}

}  // namespace
}  // namespace vesk::index
