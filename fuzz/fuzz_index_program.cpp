// A whole index as a program of adds, deletes, queries, clears and reloads
// (with or without the vectors), drawn from the input. A failed add leaves everything a caller can see as
// it was; a successful one counts what it did and held no NaN. At every query, the index
// reloaded from its own serialization (directly, and through the .vesk
// bytes, which can always be written) answers exactly as the live one.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "index/index.hpp"
#include "support.hpp"
#include "utils/binary.hpp"

namespace vesk::fuzz {
namespace {

using index::Index;
using models::DocumentInfo;
using models::FilterCondition;
using models::MetadataFilter;

// A few ids so that adds collide and update; some differ from others only by case, a trailing
// space or whitespace, and one is empty.
constexpr std::array<const char*, 12> kIds = {"a", "b", "c", "d", "e", "f", "A", "a ", "\xc3\xa9", "", " ", "\t\xe3\x80\x80"};
// Words shared between documents so text queries find them, with inflected, case and accent
// variants, a number word and an empty word.
constexpr std::array<const char*, 14> kWords = {"apple", "banana", "cherry", "the",     "running", "runs",  "fox",
                                                "Foxes", "caf\xc3\xa9", "cafe", "42", "x", "", "\xe6\x9d\xb1\xe4\xba\xac"};
// Filters draw from the same keys, so they mostly hit fields that documents hold.
constexpr std::array<const char*, 3> kKeys = {"n", "tag", "geo"};
// Values mix numbers, non-numbers, the texts "nan" and "inf", an empty text, comma pairs for Near,
// and "10"/"9", which order differently as numbers and as texts.
constexpr std::array<const char*, 12> kValues = {"1", "2.5", "-3", "10", "9", "abc", "nan", "inf", "", "0,0", "1,1", "-0"};
constexpr float kInf = std::numeric_limits<float>::infinity();
// Components include signed zeros and both infinities; NaN is drawn apart so it stays rare.
constexpr std::array<float, 10> kComponents = {0.0f, 1.0f, -1.0f, 0.5f, 2.0f, -0.0f, 3.0f, 1e-3f, kInf, -kInf};
// Alphas inside and outside [0, 1] and a NaN, so live and reloaded indexes must also agree on how
// they answer a bad alpha.
constexpr std::array<float, 8> kAlphas = {0.0f, 0.25f, 0.5f, 0.8f, 1.0f, -1.0f, 2.0f,
                                          std::numeric_limits<float>::quiet_NaN()};

std::string draw_words(FuzzedDataProvider& in) {
  std::string text;
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
    if (!text.empty()) text += ' ';
    text += in.PickValueInArray(kWords);
  }
  return text;
}

// The odd length is drawn from 0 to 4, so it can still happen to equal the index's length.
std::vector<float> draw_vector(FuzzedDataProvider& in, std::size_t length) {
  // Mostly the index's length; now and then another one, or none at all.
  if (in.ConsumeIntegralInRange(0, 15) == 0) length = in.ConsumeIntegralInRange<std::size_t>(0, 4);
  std::vector<float> vector(length);
  for (float& x : vector) {
    // About one component in 64 is NaN, which a successful add must never keep.
    x = in.ConsumeIntegralInRange(0, 63) == 0 ? std::numeric_limits<float>::quiet_NaN() : in.PickValueInArray(kComponents);
  }
  return vector;
}

// Metadata is absent half the time and may be present but empty; a key drawn twice keeps its last
// value.
DocumentInfo draw_document(FuzzedDataProvider& in) {
  DocumentInfo document{in.PickValueInArray(kIds), draw_words(in), std::nullopt, std::nullopt};
  if (in.ConsumeBool()) {
    document.metadata.emplace();
    for (int n = in.ConsumeIntegralInRange(0, 2); n > 0; --n) {
      (*document.metadata)[in.PickValueInArray(kKeys)] = in.PickValueInArray(kValues);
    }
  }
  return document;
}

// Depth bounds the nesting: at depth 0 only a field condition is drawn, and And or Or get 0 to 3
// children, so empty ones occur.
MetadataFilter draw_filter(FuzzedDataProvider& in, int depth) {
  const int kind = in.ConsumeIntegralInRange(0, depth > 0 ? 2 : 0);
  if (kind > 0) {
    std::vector<MetadataFilter> children;
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) children.push_back(draw_filter(in, depth - 1));
    return kind == 1 ? MetadataFilter::And(std::move(children)) : MetadataFilter::Or(std::move(children));
  }
  using Make = FilterCondition (*)(std::string);
  constexpr std::array<Make, 7> kScalar = {&FilterCondition::Eq, &FilterCondition::Ne,  &FilterCondition::Gt,
                                           &FilterCondition::Gte, &FilterCondition::Lt, &FilterCondition::Lte,
                                           &FilterCondition::Near};
  std::string key = in.PickValueInArray(kKeys);
  if (in.ConsumeBool()) {
    return MetadataFilter::Field(std::move(key), in.PickValueInArray(kScalar)(in.PickValueInArray(kValues)));
  }
  // The set may be empty, which In and Nin must handle.
  std::vector<std::string> set;
  for (int n = in.ConsumeIntegralInRange(0, 2); n > 0; --n) set.emplace_back(in.PickValueInArray(kValues));
  return MetadataFilter::Field(std::move(key), in.ConsumeBool() ? FilterCondition::In(std::move(set))
                                                                : FilterCondition::Nin(std::move(set)));
}

// Everything a caller sees of an index but its times.
struct Seen {
  models::SerializedIndex serialized;
  std::vector<DocumentInfo> documents;
  std::optional<std::uint64_t> dimension;
  // Included so that a failed add is caught if it touched the update time.
  std::string updated_at;

  explicit Seen(const Index& index)
      : serialized(index.serialize()),
        documents(index.get_documents(std::nullopt)),
        dimension(index.dimension()),
        updated_at(index.updated_at()) {}
  bool operator==(const Seen& other) const {
    return same_index(serialized, other.serialized) && documents == other.documents &&
           dimension == other.dimension && updated_at == other.updated_at;
  }
};

// The same index without its vectors: what a load of documents alone gives.
models::SerializedIndex without_vectors(models::SerializedIndex serialized) {
  serialized.embeddings.clear();
  return serialized;
}

// The documents come from the live index, and the load must always succeed; only the serialized
// part differs between callers.
Index reloaded(const models::SerializedIndex& serialized, const Index& live) {
  Index copy("reloaded", models::VeskModel::Custom);
  const auto loaded = copy.deserialize(serialized, live.get_documents(std::nullopt));
  FUZZ_CHECK(loaded.ok());
  return copy;
}

// Errors must carry the same message; results are compared field by field, and scores by their
// bits, so 0 against -0 counts as a difference.
bool same_answer(const Result<models::SearchResult, std::string>& a,
                 const Result<models::SearchResult, std::string>& b) {
  if (a.ok() != b.ok()) return false;
  if (!a.ok()) return a.error() == b.error();
  if (a->query != b->query || a->index_name != b->index_name || a->docs.size() != b->docs.size()) return false;
  for (std::size_t i = 0; i < a->docs.size(); ++i) {
    const auto& x = a->docs[i];
    const auto& y = b->docs[i];
    if (x.id != y.id || x.text != y.text || x.metadata != y.metadata || x.embedding != y.embedding ||
        !same_bits(std::span(&x.score, 1), std::span(&y.score, 1))) {
      return false;
    }
  }
  return true;
}

// Up to 6 documents; in about one non-empty batch in 32 the last vector is dropped so documents
// and vectors no longer pair up.
void add(Index& live, FuzzedDataProvider& in, std::size_t length) {
  std::vector<DocumentInfo> batch;
  std::vector<std::vector<float>> vectors;
  for (int n = in.ConsumeIntegralInRange(0, 6); n > 0; --n) {
    batch.push_back(draw_document(in));
    vectors.push_back(draw_vector(in, length));
  }
  std::optional<models::AddDocumentsOptions> options;
  if (in.ConsumeBool()) options = models::AddDocumentsOptions{in.ConsumeBool()};
  if (!batch.empty() && in.ConsumeIntegralInRange(0, 31) == 0) vectors.pop_back();

  // Taken before the add so a refused add can be compared against everything visible.
  const Seen before(live);
  const auto result = live.add_documents(batch, vectors, options);
  if (!result) {
    FUZZ_CHECK(Seen(live) == before);
    return;
  }
  for (const auto& vector : vectors) {
    FUZZ_CHECK(std::none_of(vector.begin(), vector.end(), [](float x) { return std::isnan(x); }));
  }
  // Each document counts as added or updated at most once, and only added ones raise the document
  // count.
  FUZZ_CHECK(result->added + result->updated <= batch.size());
  FUZZ_CHECK(live.doc_count() == before.documents.size() + result->added);
}

void remove(Index& live, FuzzedDataProvider& in) {
  std::vector<std::string> ids;
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) ids.emplace_back(in.PickValueInArray(kIds));
  const std::uint64_t before = live.doc_count();
  // The returned count must equal the drop in documents, so unknown or repeated ids count zero.
  FUZZ_CHECK(live.delete_documents(ids) == before - live.doc_count());
}

// top_k may be 0, the embedding is absent one time in 8, and a filter is drawn half the time, up
// to 3 levels deep.
void query(const Index& live, FuzzedDataProvider& in, std::size_t length) {
  const std::string text = draw_words(in);
  const auto top_k = in.ConsumeIntegralInRange<std::uint64_t>(0, 12);
  std::optional<std::vector<float>> embedding;
  if (in.ConsumeIntegralInRange(0, 7) != 0) embedding = draw_vector(in, length);
  const float alpha = in.PickValueInArray(kAlphas);
  std::optional<MetadataFilter> filter;
  if (in.ConsumeBool()) filter = draw_filter(in, 2);

  // The live answer is the reference for both reload paths below.
  const auto expected = live.query(text, top_k, embedding, alpha, filter);
  const models::SerializedIndex serialized = live.serialize();
  FUZZ_CHECK(same_answer(reloaded(serialized, live).query(text, top_k, embedding, alpha, filter), expected));
  // Through the bytes of a .vesk file: adds refuse a NaN, so they can always be written.
  const auto bytes = binary::serialize_to_binary(serialized);
  FUZZ_CHECK(bytes.ok());
  auto read = binary::deserialize_from_binary(*bytes);
  FUZZ_CHECK(read.ok());
  FUZZ_CHECK(same_answer(reloaded(*read, live).query(text, top_k, embedding, alpha, filter), expected));
}

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesk;
  FuzzedDataProvider in(data, size);
  // Both models run the same program; vector length is 1 to 3 components.
  const auto model = in.PickValueInArray({models::VeskModel::Custom, models::VeskModel::Compact});
  const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(1, 3);
  index::Index live("fuzz", model);
  // At most 48 steps, stopping early when the input runs out; of the nine choices, three add, two
  // query, and remove, clear and each reload get one.
  for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange(0, 8)) {
      case 0:
      case 1:
      case 2: fuzz::add(live, in, length); break;
      case 3: fuzz::remove(live, in); break;
      case 4:
      case 5: fuzz::query(live, in, length); break;
      case 6: live.clear(); break;
      // The reload replaces the live index, so later steps run on the reloaded state.
      case 7: live = fuzz::reloaded(live.serialize(), live); break;
      // Later queries run on an index that holds documents but no vectors.
      default: live = fuzz::reloaded(fuzz::without_vectors(live.serialize()), live); break;
    }
  }
  return 0;
}
