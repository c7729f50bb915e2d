/*
 * Checks the in-memory Index through its public calls and through IndexTestAccess, which reads and
 * sets internals such as keyword positions and updated_at. Documents sit at positions in insertion
 * order, and their vectors and keyword postings follow those positions, so adding, replacing,
 * deleting and clearing are each checked against all three. A batch is validated as a whole:
 * Snapshot compares the whole state before and after a refused call, and any error leaves
 * everything unchanged. Setting updated_at to kSentinel beforehand shows whether a call touched
 * the time.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <limits>

#include "test_index_support.hpp"

namespace vesk::index {
namespace {

using namespace testing_support;
using models::VeskModel;

// Gives document i one vector of the given length, built by vec from i + 1, so vectors differ by
// position. When upsert is empty, no options are passed and the index default applies. The default
// length of 3 suits Custom indexes, whose dimension is set by their first batch.
Result<AddCounts, std::string> add(Index& index, const std::vector<models::DocumentInfo>& documents,
                                   std::optional<bool> upsert = std::nullopt, std::size_t length = 3) {
  Vectors vectors;
  for (std::size_t i = 0; i < documents.size(); ++i) vectors.push_back(vec(length, static_cast<float>(i + 1)));
  std::optional<models::AddDocumentsOptions> options;
  if (upsert) options = models::AddDocumentsOptions{upsert};
  return index.add_documents(documents, vectors, options);
}

// now_iso is matched character by character against a pattern where d stands for any digit. The
// pattern has a trailing Z and no fraction of a second.
TEST(NowIso, IsUtcWithWholeSeconds) {
  const std::string now = now_iso();
  const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
  ASSERT_EQ(now.size(), shape.size()) << now;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(now[i]))) << now;
    } else {
      EXPECT_EQ(now[i], shape[i]) << now;
    }
  }
}

// A new index has no documents, its model preset's dimension (384 for Compact, none for Custom)
// and equal created and updated times. keyword_positions gives no value at all, not an empty list,
// while no keyword index exists yet.
TEST(IndexNew, StartsEmptyWithModelPreset) {
  const Index index("docs", VeskModel::Compact);
  EXPECT_EQ(index.doc_count(), 0u);
  EXPECT_EQ(index.dimension(), 384u);
  EXPECT_EQ(index.version(), "0.6.0");
  EXPECT_EQ(index.created_at(), index.updated_at());
  EXPECT_EQ(Index("c", VeskModel::Custom).dimension(), std::nullopt);
  EXPECT_FALSE(IndexTestAccess::keyword_positions(index, "x").has_value());
}

// Stored ids are added first with the text "old <id>". Batch documents get "new<i>" by batch
// position, so texts_after shows which version of each id survived.
struct AddCase {
  std::string name;
  Ids stored;
  Ids batch;
  std::optional<bool> upsert;
  AddCounts expected;
  Ids ids_after;
  std::vector<std::string> texts_after;
};

class AddDocuments : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddDocuments, CountsAndStores) {
  const AddCase& c = GetParam();
  Index index("docs", VeskModel::Custom);
  std::vector<models::DocumentInfo> stored;
  for (const auto& id : c.stored) stored.push_back(doc(id, "old " + id));
  ASSERT_TRUE(add(index, stored).ok());
  std::vector<models::DocumentInfo> batch;
  for (std::size_t i = 0; i < c.batch.size(); ++i) batch.push_back(doc(c.batch[i], "new" + std::to_string(i)));

  const auto counts = add(index, batch, c.upsert);
  ASSERT_TRUE(counts.ok()) << counts.error();
  EXPECT_EQ(counts->added, c.expected.added);
  EXPECT_EQ(counts->updated, c.expected.updated);
  const auto documents = index.get_documents(std::nullopt);
  EXPECT_EQ(ids_of(documents), c.ids_after);
  std::vector<std::string> texts;
  for (const auto& document : documents) texts.push_back(document.text);
  EXPECT_EQ(texts, c.texts_after);
}

// An absent upsert acts as true. A replaced id keeps its position and new ids are appended, so
// "upsert_true" yields a, b, c with a's text replaced. In "repeated_new_id_upsert" the first x is
// added and the second replaces it, giving 1 added, 1 updated and "new1". Without upsert the
// second x is skipped and "new0" stays. Ids are compared byte for byte, so "A" and "a " are new
// ids.
INSTANTIATE_TEST_SUITE_P(
    Table, AddDocuments,
    ::testing::Values(
        AddCase{"empty_batch", {"a"}, {}, std::nullopt, {0, 0}, {"a"}, {"old a"}},
        AddCase{"new_ids", {"a"}, {"b", "c"}, std::nullopt, {2, 0}, {"a", "b", "c"}, {"old a", "new0", "new1"}},
        AddCase{"upsert_by_default", {"a", "b"}, {"b"}, std::nullopt, {0, 1}, {"a", "b"}, {"old a", "new0"}},
        AddCase{"upsert_true", {"a", "b"}, {"a", "c"}, true, {1, 1}, {"a", "b", "c"}, {"new0", "old b", "new1"}},
        AddCase{"upsert_false_skips", {"a", "b"}, {"a", "b"}, false, {0, 0}, {"a", "b"}, {"old a", "old b"}},
        AddCase{"repeated_new_id_upsert", {}, {"x", "x"}, true, {1, 1}, {"x"}, {"new1"}},
        AddCase{"repeated_new_id_no_upsert", {}, {"x", "x"}, false, {1, 0}, {"x"}, {"new0"}},
        AddCase{"ids_compare_bytewise", {"a"}, {"A", "a "}, std::nullopt, {2, 0}, {"a", "A", "a "},
                {"old a", "new0", "new1"}}),
    [](const auto& info) { return info.param.name; });

// Replacing "a" keeps it at position 0, so [9, 8] takes the place of [1, 1] and "cherry" points to
// 0. "apple" gives an empty list rather than no value, because the keyword index still exists.
TEST(AddDocuments, ReplacedDocumentTakesItsVectorAndKeyword) {
  Index index("docs", VeskModel::Custom);
  ASSERT_TRUE(index.add_documents({{doc("a", "apple"), doc("b", "banana")}}, Vectors{{1, 1}, {2, 2}}, std::nullopt).ok());
  ASSERT_TRUE(index.add_documents({{doc("a", "cherry")}}, Vectors{{9, 8}}, std::nullopt).ok());
  EXPECT_EQ(index.serialize().embeddings, (Vectors{{9, 8}, {2, 2}}));
  EXPECT_EQ(IndexTestAccess::keyword_positions(index, "cherry"), std::vector<std::uint64_t>{0});
  EXPECT_EQ(IndexTestAccess::keyword_positions(index, "apple"), std::vector<std::uint64_t>{});
}

// The embedding carried on the document is ignored in favour of the vectors argument, and it is
// not stored.
TEST(AddDocuments, StoredDocumentsLoseTheirEmbeddingField) {
  Index index("docs", VeskModel::Custom);
  models::DocumentInfo document = doc("a", "text");
  document.embedding = std::vector<float>{5, 5};
  ASSERT_TRUE(index.add_documents({{document}}, Vectors{{1, 2}}, std::nullopt).ok());
  EXPECT_FALSE(index.get_documents(std::nullopt)[0].embedding.has_value());
}

// A missing vectors argument and a count mismatch (two documents, one vector) are both refused
// with exact messages, and the Snapshot matches the one taken before.
TEST(AddDocuments, RefusedBeforeAnyChange) {
  Index index("docs", VeskModel::Custom);
  ASSERT_TRUE(add(index, {doc("a", "apple")}).ok());
  IndexTestAccess::set_updated_at(index, kSentinel);
  const Snapshot before(index);

  const auto missing = index.add_documents({{doc("b")}}, std::nullopt, std::nullopt);
  EXPECT_EQ(missing.error(),
            "Embeddings must be provided when adding documents; embedding computation has been moved to "
            "IndexService");
  const auto mismatch = index.add_documents({{doc("b"), doc("c")}}, Vectors{{1, 1, 1}}, std::nullopt);
  EXPECT_EQ(mismatch.error(), "Length of embeddings must match length of docs");
  EXPECT_EQ(Snapshot(index), before);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Named signalling NaN, it is built from a bit pattern so that it differs from quiet_NaN. The
// check must therefore reject more than one NaN encoding. In its row it follows an infinity, which
// passes, so the error names component 1.
const float kSignallingNaN = std::bit_cast<float>(0x7f80'0001u);
constexpr float kInf = std::numeric_limits<float>::infinity();

// A batch that fails at any document, for any reason, changes nothing: not
// the documents, vectors or dimension, not the keyword index, not the time.
struct FailedBatchCase {
  std::string name;
  // The error field holds the exact message expected. It names the first failing document and, for
  // NaN, the component.
  bool stored;  // "a" apple [1, 0] and "b" banana [2, 0] stored before the batch
  std::vector<models::DocumentInfo> batch;
  Vectors vectors;
  std::string error;
};

// Each row runs with upsert absent, true and false, because refusal must not depend on the upsert
// mode.
class FailedBatch : public ::testing::TestWithParam<std::tuple<FailedBatchCase, std::optional<bool>>> {};

TEST_P(FailedBatch, ChangesNothing) {
  const auto& [c, upsert] = GetParam();
  // The Compact preset is 384, yet the stored vectors have two components: the first batch's
  // length overrides the preset, hence "expected 2" in the length rows. With nothing stored, the
  // batch's first vector sets the length, so a second vector of length 2 fails against 3.
  Index index("docs", VeskModel::Compact);
  if (c.stored) {
    ASSERT_TRUE(index.add_documents({{doc("a", "apple"), doc("b", "banana")}}, Vectors{{1, 0}, {2, 0}}, std::nullopt).ok());
  }
  IndexTestAccess::set_updated_at(index, kSentinel);
  const Snapshot before(index);
  // Positions are saved for words that only the batch would add as well, so a partly indexed batch
  // would show up.
  std::vector<std::optional<std::vector<std::uint64_t>>> keywords_before;
  const std::vector<std::string> words = {"apple", "banana", "cherry", "zebra"};
  for (const auto& word : words) keywords_before.push_back(IndexTestAccess::keyword_positions(index, word));

  std::optional<models::AddDocumentsOptions> options;
  if (upsert) options = models::AddDocumentsOptions{upsert};
  const auto result = index.add_documents(c.batch, c.vectors, options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), c.error);
  EXPECT_EQ(Snapshot(index), before);
  for (std::size_t w = 0; w < words.size(); ++w) {
    EXPECT_EQ(IndexTestAccess::keyword_positions(index, words[w]), keywords_before[w]) << words[w];
  }
  // The index goes on taking batches as before the failure.
  ASSERT_TRUE(index.add_documents({{doc("c", "cherry")}}, Vectors{{3, 0}}, options).ok());
  // After the failure, "c" lands at position 2 behind a and b, or at 0 in an empty index. This
  // shows the failed batch left no hidden documents.
  EXPECT_EQ(IndexTestAccess::keyword_positions(index, "cherry"), std::vector<std::uint64_t>{c.stored ? 2u : 0u});
}

// Several rows fail only on a later document after earlier ones would have added or replaced an
// entry, for example z new and a replaced before an empty third vector. All checks must therefore
// run before any write. Blank-id checks include non-ASCII white space.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedBatch,
    ::testing::Combine(
        ::testing::Values(
            FailedBatchCase{"empty_vector_first", true, {doc("z", "zebra")}, {{}},
                            "Embedding vectors must be non-empty"},
            FailedBatchCase{"empty_vector_after_new_and_replaced", true,
                            {doc("z", "zebra"), doc("a", "cherry"), doc("y")}, {{5, 0}, {6, 0}, {}},
                            "Embedding vectors must be non-empty"},
            FailedBatchCase{"length_of_stored_first", true, {doc("a", "cherry")}, {{1, 0, 0}},
                            "Invalid embedding length: expected 2 but received 3."},
            FailedBatchCase{"length_of_stored_later", true, {doc("a", "cherry"), doc("z", "zebra")},
                            {{1, 0}, {1}}, "Invalid embedding length: expected 2 but received 1."},
            FailedBatchCase{"length_set_by_the_batch", false, {doc("z", "zebra"), doc("y")}, {{1, 2, 3}, {1, 2}},
                            "Invalid embedding length: expected 3 but received 2."},
            FailedBatchCase{"empty_id_first", true, {doc("", "zebra")}, {{1, 0}},
                            "Document id at index 0 cannot be empty or only white space"},
            FailedBatchCase{"blank_id_later", false, {doc("z", "zebra"), doc(" \t\n", "cherry")}, {{1, 0}, {2, 0}},
                            "Document id at index 1 cannot be empty or only white space"},
            FailedBatchCase{"unicode_blank_id", true, {doc("a", "cherry"), doc("\u3000\u00A0")}, {{1, 0}, {2, 0}},
                            "Document id at index 1 cannot be empty or only white space"},
            FailedBatchCase{"nan_first", false, {doc("z", "zebra")}, {{kNaN, 0}},
                            "Embedding at index 0 component 0 cannot be NaN"},
            FailedBatchCase{"nan_after_new_and_replaced", true,
                            {doc("z", "zebra"), doc("a", "cherry"), doc("b", "cherry")}, {{5, 0}, {6, 0}, {7, -kNaN}},
                            "Embedding at index 2 component 1 cannot be NaN"},
            FailedBatchCase{"signalling_nan_beside_infinity", true, {doc("a", "cherry")}, {{kInf, kSignallingNaN}},
                            "Embedding at index 0 component 1 cannot be NaN"}),
        ::testing::Values(std::nullopt, true, false)),
    [](const auto& info) {
      const auto& upsert = std::get<1>(info.param);
      // Test names get the suffix _default, _upsert or _no_upsert according to the upsert value.
      return std::get<0>(info.param).name + (upsert ? (*upsert ? "_upsert" : "_no_upsert") : "_default");
    });

// Only ids that are blank throughout are refused; white space at the ends or inside is kept byte
// for byte.
TEST(AddDocuments, IdsWithWhiteSpaceInsideOrAroundAreKept) {
  Index index("docs", VeskModel::Custom);
  ASSERT_TRUE(index.add_documents({{doc(" a"), doc("a b\t"), doc("\u3000x")}}, Vectors{{1}, {2}, {3}}, std::nullopt).ok());
  EXPECT_EQ(ids_of(index.get_documents(std::nullopt)), (Ids{" a", "a b\t", "\u3000x"}));
}

// Even a batch that changes nothing refreshes updated_at. The skipped "a" keeps its old keyword
// "apple" at position 0.
TEST(AddDocuments, UpdatedAtAndKeywordRebuild) {
  Index index("docs", VeskModel::Custom);
  ASSERT_TRUE(add(index, {doc("a", "apple")}).ok());

  IndexTestAccess::set_updated_at(index, kSentinel);
  ASSERT_TRUE(add(index, {}).ok());
  EXPECT_NE(index.updated_at(), kSentinel) << "an empty batch refreshes the time";

  IndexTestAccess::set_updated_at(index, kSentinel);
  const auto skipped = add(index, {doc("a", "changed")}, false);
  ASSERT_TRUE(skipped.ok());
  EXPECT_NE(index.updated_at(), kSentinel) << "an all-skipped batch refreshes the time";
  EXPECT_EQ(IndexTestAccess::keyword_positions(index, "apple"), std::vector<std::uint64_t>{0});
}

// The first batch of 512 overrides the Compact preset, after which a length of 384 is refused.
// clear keeps 512 as the reported dimension, yet a batch of length 7 is then accepted, because no
// stored vector binds the length.
TEST(AddDocuments, DimensionIsAdoptedThenBinding) {
  Index index("docs", VeskModel::Compact);
  ASSERT_TRUE(add(index, {doc("a")}, std::nullopt, 512).ok());
  EXPECT_EQ(index.dimension(), 512u);
  const auto wrong = add(index, {doc("b")}, std::nullopt, 384);
  EXPECT_EQ(wrong.error(), "Invalid embedding length: expected 512 but received 384.");

  index.clear();
  EXPECT_EQ(index.dimension(), 512u);
  ASSERT_TRUE(add(index, {doc("c")}, std::nullopt, 7).ok());
  EXPECT_EQ(index.dimension(), 7u);
}

// The fixture stores a, b and c at positions 0 to 2 with vectors [1, 0], [2, 0] and [3, 0]. It
// then sets updated_at to kSentinel so each test can see whether a call changed the time.
class StoredAbc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(index.add_documents({{doc("a", "apple"), doc("b", "banana"), doc("c", "cherry")}},
                                    Vectors{{1, 0}, {2, 0}, {3, 0}}, std::nullopt)
                    .ok());
    IndexTestAccess::set_updated_at(index, kSentinel);
  }
  Index index{"docs", VeskModel::Custom};
};

// Results follow stored order, not request order. Unknown and repeated ids add nothing. An empty
// id list gives nothing, while options without ids give every document.
TEST_F(StoredAbc, GetDocumentsByIdKeepsStoredOrder) {
  const auto some = index.get_documents(models::GetDocumentsOptions{Ids{"b", "a", "zzz", "b"}});
  EXPECT_EQ(ids_of(some), (Ids{"a", "b"}));
  EXPECT_TRUE(index.get_documents(models::GetDocumentsOptions{Ids{}}).empty());
  EXPECT_EQ(ids_of(index.get_documents(models::GetDocumentsOptions{})), (Ids{"a", "b", "c"}));
}

// Deleting nothing leaves the time untouched, unlike an empty add batch.
TEST_F(StoredAbc, DeleteUnknownIdsChangesNothing) {
  EXPECT_EQ(index.delete_documents(Ids{"x", "y"}), 0u);
  EXPECT_EQ(index.delete_documents(Ids{}), 0u);
  EXPECT_EQ(index.updated_at(), kSentinel);
  EXPECT_EQ(index.doc_count(), 3u);
}

TEST_F(StoredAbc, DeleteShiftsVectorsAndKeywordPositions) {
  // The count is of documents actually removed: "a" twice plus the unknown "x" gives 1.
  EXPECT_EQ(index.delete_documents(Ids{"a", "a", "x"}), 1u);
  EXPECT_NE(index.updated_at(), kSentinel);
  EXPECT_EQ(ids_of(index.get_documents(std::nullopt)), (Ids{"b", "c"}));
  EXPECT_EQ(index.serialize().embeddings, (Vectors{{2, 0}, {3, 0}}));
  // Positions shift down after a deletion, so "cherry" moves from 2 to 1.
  EXPECT_EQ(IndexTestAccess::keyword_positions(index, "cherry"), std::vector<std::uint64_t>{1});
  EXPECT_EQ(IndexTestAccess::keyword_positions(index, "apple"), std::vector<std::uint64_t>{});
  // Ids map to their new positions: an upsert of "c" replaces position 1.
  ASSERT_TRUE(index.add_documents({{doc("c", "date")}}, Vectors{{4, 0}}, std::nullopt).ok());
  EXPECT_EQ(index.serialize().embeddings, (Vectors{{2, 0}, {4, 0}}));
}

// Removing the last document drops the keyword index entirely, which shows as no value rather than
// an empty list.
TEST_F(StoredAbc, DeletingEverythingDropsTheKeywordIndex) {
  EXPECT_EQ(index.delete_documents(Ids{"c", "b", "a"}), 3u);
  EXPECT_EQ(index.doc_count(), 0u);
  EXPECT_FALSE(IndexTestAccess::keyword_positions(index, "apple").has_value());
  // No vectors remain: the next batch sets the dimension afresh.
  ASSERT_TRUE(add(index, {doc("z")}, std::nullopt, 5).ok());
  EXPECT_EQ(index.dimension(), 5u);
}

// clear refreshes updated_at, keeps the name, the created time and dimension 2, empties the
// vectors and drops the keyword index.
TEST_F(StoredAbc, ClearKeepsIdentityAndDropsContent) {
  const std::string created = index.created_at();
  index.clear();
  EXPECT_EQ(index.doc_count(), 0u);
  EXPECT_NE(index.updated_at(), kSentinel);
  EXPECT_EQ(index.created_at(), created);
  EXPECT_EQ(index.name(), "docs");
  EXPECT_EQ(index.dimension(), 2u);
  EXPECT_TRUE(index.serialize().embeddings.empty());
  EXPECT_FALSE(IndexTestAccess::keyword_positions(index, "apple").has_value());
}

// The info id equals the name. status is Ready, and model pairs "custom" with the index version.
TEST_F(StoredAbc, InfoDescribesTheIndex) {
  const models::IndexInfo info = index.get_info();
  EXPECT_EQ(info.id, "docs");
  EXPECT_EQ(info.name, "docs");
  EXPECT_EQ(info.version, "0.6.0");
  EXPECT_EQ(info.status, models::IndexStatus::Ready);
  EXPECT_EQ(info.doc_count, 3u);
  EXPECT_EQ(info.created_at, index.created_at());
  EXPECT_EQ(info.updated_at, kSentinel);
  EXPECT_EQ(info.model, (models::ModelRef{"custom", "0.6.0"}));
}

TEST_F(StoredAbc, SerializeCarriesIdsAndVectorsInPositionOrder) {
  const models::SerializedIndex serialized = index.serialize();
  EXPECT_EQ(serialized.name, "docs");
  EXPECT_EQ(serialized.version, "0.6.0");
  EXPECT_EQ(serialized.model, (models::ModelRef{"custom", "0.6.0"}));
  EXPECT_EQ(serialized.dimension, 2u);
  EXPECT_EQ(serialized.doc_ids, (Ids{"a", "b", "c"}));
  EXPECT_EQ(serialized.embeddings, (Vectors{{1, 0}, {2, 0}, {3, 0}}));
}

struct DimensionCase {
  std::string name;
  VeskModel model;
  std::uint64_t expected;
};

class SerializeNewIndex : public ::testing::TestWithParam<DimensionCase> {};

// A new index reports its preset's dimension, or 0 for Custom, whose dimension is still unset.
TEST_P(SerializeNewIndex, GivesThePresetOrZero) {
  const models::SerializedIndex serialized = Index("n", GetParam().model).serialize();
  EXPECT_EQ(serialized.dimension, GetParam().expected);
  EXPECT_TRUE(serialized.embeddings.empty());
  EXPECT_TRUE(serialized.doc_ids.empty());
}

INSTANTIATE_TEST_SUITE_P(Models, SerializeNewIndex,
                         ::testing::Values(DimensionCase{"standard", VeskModel::Standard, 512},
                                           DimensionCase{"compact", VeskModel::Compact, 384},
                                           DimensionCase{"custom", VeskModel::Custom, 0}),
                         [](const auto& info) { return info.param.name; });

// The keyword cache, kept up through adds, a replacement, a delete and a document whose only text
// is metadata, must equal a freshly built KeywordIndex. Every position's cache entry must match,
// and searches through the stored and counted paths must match the fresh search. The limit of 1000
// exceeds the document count, so no cut-off hides a difference.
TEST(KeywordCache, RebuildAfterChangesMatchesAFreshBuild) {
  Index index("docs", VeskModel::Custom);
  ASSERT_TRUE(add(index, {doc("a", "Running foxes", models::Metadata{{"city", "Paris"}}), doc("b", " "),
                          doc("c", "caf\u00E9 dogs"), doc("d", "the")})
                  .ok());
  ASSERT_TRUE(add(index, {doc("b", "lazy dog"), doc("e", "fox")}).ok());
  ASSERT_EQ(index.delete_documents(Ids{"a"}), 1u);
  ASSERT_TRUE(add(index, {doc("f", "", models::Metadata{{"tag", "cafe"}})}).ok());

  const auto documents = index.get_documents(std::nullopt);
  ASSERT_EQ(IndexTestAccess::cached_count(index), documents.size());
  for (std::size_t p = 0; p < documents.size(); ++p) {
    EXPECT_TRUE(IndexTestAccess::cache_matches(index, p)) << documents[p].id;
  }
  const auto fresh = hybridsearch::KeywordIndex::build(documents);
  for (const std::string query : {"fox", "dog cafe", "paris", "tag", "lazy running"}) {
    EXPECT_EQ(IndexTestAccess::stored_search(index, query), fresh.search(query, 1000)) << query;
    EXPECT_EQ(IndexTestAccess::counted_search(index, query), fresh.search(query, 1000)) << query;
  }
}

}  // namespace
}  // namespace vesk::index
