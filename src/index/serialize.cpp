// Index::serialize and Index::deserialize: the index as a SerializedIndex and
// back, with its documents.
#include <limits>

#include "index/index.hpp"
#include "parallel/pool.hpp"
#include "utils/text.hpp"

namespace vesk::index {
namespace {

constexpr std::string_view kMissingName = "Invalid serialized index: missing or invalid name";
constexpr std::string_view kSerializedEmbeddingCount =
    "Invalid serialized index: embeddings array length must match docIds array length";
constexpr std::string_view kSerializedDocumentCount =
    "Invalid serialized index: documents array length must match docIds array length";
constexpr std::string_view kEmptyDocumentId = "Invalid serialized index: document id cannot be empty";

// Marks a document that no position of doc_ids has used yet, as the starting value of `first` in
// count_documents.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// Loads of at least this many documents analyse them on the pool, this many
// at a time (which bounds the analysed tokens held at once).
constexpr std::size_t kParallelAnalysis = 1024;
constexpr std::size_t kAnalysisWave = 4096;

// A name, version or id made only of white space counts as missing, just like an empty one.
bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

// Every failure of a load, checked before anything changes. On success, for
// each position of doc_ids the index of its document in `documents`.
Result<std::vector<std::size_t>, std::string> check_serialized(
    const models::SerializedIndex& serialized, std::span<const models::DocumentInfo> documents) {
  if (is_blank(serialized.name)) return err(std::string(kMissingName));
  const auto& vectors = serialized.embeddings;
  // Embeddings may be absent altogether, which is a load without vectors. Otherwise there is
  // exactly one per doc id: for 3 doc ids, 0 or 3 embeddings pass and 2 fail.
  if (!vectors.empty() && vectors.size() != serialized.doc_ids.size()) {
    return err(std::string(kSerializedEmbeddingCount));
  }
  if (documents.size() != serialized.doc_ids.size()) {
    return err(std::string(kSerializedDocumentCount));
  }
  if (!models::parse_model_strict(serialized.model.id)) {
    return err("Unknown model id: " + serialized.model.id);
  }
  if (!vectors.empty()) {
    // With dimension 0 every row must match the first row's length. So a load of dimension 0 whose
    // first vector is empty only accepts empty vectors.
    const std::size_t expected =
        serialized.dimension != 0 ? serialized.dimension : vectors.front().size();
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      if (vectors[i].size() != expected) {
        return err("Invalid serialized index: embedding " + std::to_string(i) + " has length " +
                   std::to_string(vectors[i].size()) + " but expected " +
                   std::to_string(expected));
      }
    }
  }
  // The keys are views of the ids in `documents`, which outlive the map because it is local to
  // this call.
  std::unordered_map<std::string_view, std::size_t> by_id;
  by_id.reserve(documents.size());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const std::string& id = documents[i].id;
    if (is_blank(id)) return err(std::string(kEmptyDocumentId));
    if (!by_id.emplace(id, i).second) {
      return err("Invalid serialized index: duplicate document id: " + id);
    }
  }
  // A doc id may repeat, and then each of its positions maps to the same document. A document that
  // no doc id names is left out of the index.
  std::vector<std::size_t> order;
  order.reserve(serialized.doc_ids.size());
  for (const std::string& id : serialized.doc_ids) {
    auto it = by_id.find(id);
    if (it == by_id.end()) return err("Invalid serialized index: missing document for id: " + id);
    order.push_back(it->second);
  }
  return order;
}

// The counted terms of each position, numbered in `vocabulary` in position
// order. A document whose id repeats is analysed once. Large loads analyse
// on the pool in waves; the numbering stays sequential, so the terms are
// those of a load analysed one document after another.
std::vector<hybridsearch::CountedDocument> count_documents(std::span<const models::DocumentInfo> documents,
                                                           std::span<const std::size_t> order,
                                                           hybridsearch::Vocabulary& vocabulary) {
  // For example, order {2,0,2} gives first = {1, kNone, 0}: only the first position of each
  // document is analysed.
  std::vector<std::size_t> first(documents.size(), kNone);  // document -> first position
  for (std::size_t p = 0; p < order.size(); ++p) {
    if (first[order[p]] == kNone) first[order[p]] = p;
  }
  std::vector<hybridsearch::CountedDocument> counted(order.size());
  const bool parallel = order.size() >= kParallelAnalysis;
  const std::size_t wave = parallel ? kAnalysisWave : 1;
  // `analysed` holds one wave, indexed by the position's offset in it. Small loads use a single
  // slot and analyse one document at a time.
  std::vector<hybridsearch::AnalysedDocument> analysed(std::min(wave, order.size()));
  for (std::size_t start = 0; start < order.size(); start += wave) {
    const std::size_t count = std::min(wave, order.size() - start);
    auto analyse = [&](std::size_t begin, std::size_t end) {
      for (std::size_t j = begin; j < end; ++j) {
        const std::size_t p = start + j;
        if (first[order[p]] == p) analysed[j] = hybridsearch::analyse_document(documents[order[p]]);
      }
    };
    if (parallel)
      parallel::parallel_for(count, analyse);
    else
      analyse(0, count);
    // Terms are numbered here on this thread, in position order, once the wave's analysis is done.
    // A repeated document copies the counts of its earlier position, which is already filled
    // because at < p.
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t p = start + j;
      const std::size_t at = first[order[p]];
      counted[p] = at == p ? hybridsearch::count_terms(analysed[j], vocabulary) : counted[at];
    }
  }
  return counted;
}

}  // namespace

models::SerializedIndex Index::serialize() const {
  models::SerializedIndex serialized;
  serialized.name = name_;
  serialized.version = version_;
  serialized.model = {std::string(models::model_id(model_)), std::string(models::kSdkVersion)};
  // The stored dimension is dimension_ when present. Otherwise it is the row length while vectors
  // are stored, and 0 otherwise.
  serialized.dimension = dimension_ ? *dimension_ : (stores_vectors() ? vector_length_ : 0);
  serialized.embeddings.reserve(vector_count_);
  for (std::size_t i = 0; i < vector_count_; ++i) {
    const auto row = vectors_.begin() + static_cast<std::ptrdiff_t>(i * vector_length_);
    serialized.embeddings.emplace_back(row, row + static_cast<std::ptrdiff_t>(vector_length_));
  }
  serialized.doc_ids.reserve(docs_.size());
  for (const auto& document : docs_) serialized.doc_ids.push_back(document.id);
  return serialized;
}

Status<std::string> Index::deserialize(const models::SerializedIndex& serialized,
                                       std::span<const models::DocumentInfo> documents) {
  // Copies the documents once, then shares the moving load.
  return deserialize(serialized, std::vector<models::DocumentInfo>(documents.begin(), documents.end()));
}

Status<std::string> Index::deserialize(const models::SerializedIndex& serialized,
                                       std::vector<models::DocumentInfo>&& documents) {
  // Every check runs before any member changes, so a failed load leaves the index as it was.
  auto order = check_serialized(serialized, documents);
  if (!order) return err(std::move(order).error());

  // A fresh vocabulary lets term numbers start over. Keyword indexes built earlier keep the old
  // vocabulary through their own shared pointer.
  auto vocabulary = std::make_shared<hybridsearch::Vocabulary>();
  // Counted before the documents are moved into `ordered` below, because the analysis reads them.
  std::vector<hybridsearch::CountedDocument> counted = count_documents(documents, *order, *vocabulary);

  // The documents in doc_ids order: each moved to its last position, copied
  // to the earlier ones when its id repeats.
  std::vector<std::size_t> uses(documents.size(), 0);
  for (std::size_t d : *order) ++uses[d];
  std::vector<models::DocumentInfo> ordered;
  ordered.reserve(order->size());
  for (std::size_t d : *order) {
    // For example, order {1,1,0} gives uses = {1,2}. The first position copies document 1, the
    // second moves it, and the third moves document 0.
    if (--uses[d] == 0)
      ordered.push_back(std::move(documents[d]));
    else
      ordered.push_back(documents[d]);
  }

  const auto& vectors = serialized.embeddings;
  std::vector<float, utils::HugePageAllocator<float>> buffer;
  // Every row already has the first row's length, so the buffer is reserved once at its exact
  // size.
  const std::size_t length = vectors.empty() ? 0 : vectors.front().size();
  buffer.reserve(vectors.size() * length);
  for (const auto& vector : vectors) buffer.insert(buffer.end(), vector.begin(), vector.end());

  name_ = serialized.name;
  // A blank version keeps the index's current version.
  if (!is_blank(serialized.version)) version_ = serialized.version;
  model_ = *models::parse_model_strict(serialized.model.id);
  dimension_ = serialized.dimension != 0 ? std::optional<std::uint64_t>(serialized.dimension)
                                         : std::nullopt;
  docs_ = std::move(ordered);
  counted_ = std::move(counted);
  vocabulary_ = std::move(vocabulary);
  vectors_ = std::move(buffer);
  vector_length_ = length;
  vector_count_ = vectors.size();
  // These come after the members they read. The compact copy reads stored_vectors(), which depends
  // on vectors_, vector_length_ and vector_count_. The keyword rebuild reads counted_ and
  // vocabulary_.
  compact_.assign(stored_vectors());
  index_positions();
  updated_at_ = now_iso();
  rebuild_keyword_index();
  return Ok{};
}

}  // namespace vesk::index
