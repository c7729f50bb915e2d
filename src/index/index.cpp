/*
 * Keeps a named collection of documents with their embeddings in one flat row-major float buffer,
 * a map from id to position, per-document term counts and a keyword index built from those counts.
 * Adding checks the whole batch first, then appends new ids or overwrites existing ones, counts
 * the applied documents' terms in batch order against a shared vocabulary, refreshes the compact
 * vector view and extends or rebuilds the keyword index. Deleting compacts documents, counts and
 * vector rows in one stable pass, then rebuilds the id map, the compact view and the keyword
 * index. Clearing also replaces the vocabulary, so term numbers start over.
 */
#include "index/index.hpp"

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "utils/text.hpp"
#include "utils/vector.hpp"

namespace vesk::index {
namespace {

constexpr std::string_view kEmbeddingsMissing =
    "Embeddings must be provided when adding documents; embedding computation has been moved "
    "to IndexService";
constexpr std::string_view kEmbeddingCountMismatch = "Length of embeddings must match length of docs";
constexpr std::string_view kEmptyEmbedding = "Embedding vectors must be non-empty";
constexpr std::string_view kDocumentsWithoutEmbeddings =
    "Cannot add documents: the index holds documents without embeddings";

std::string invalid_length(std::size_t expected, std::size_t received) {
  return "Invalid embedding length: expected " + std::to_string(expected) + " but received " +
         std::to_string(received) + ".";
}

// A saved index with such an id could not be loaded again.
std::string blank_id(std::size_t index) {
  return "Document id at index " + std::to_string(index) + " cannot be empty or only white space";
}

// A NaN scores above every document for every query, and a saved index
// cannot hold it. Infinities stay accepted: the format stores them.
std::optional<std::string> nan_failure(std::size_t index, std::span<const float> vector) {
  const auto component = vector::first_nan(vector);
  if (!component) return std::nullopt;
  return "Embedding at index " + std::to_string(index) + " component " + std::to_string(*component) +
         " cannot be NaN";
}

// The first failure of a batch, checked document by document in batch order
// before anything is applied; nothing when the whole batch can be applied.
// When `bound`, every vector must have `length` floats; otherwise the first
// vector sets the length of the others.
std::optional<std::string> batch_failure(std::span<const models::DocumentInfo> documents,
                                         const VectorRows& vectors, bool bound,
                                         std::size_t length) {
  // Checks run in this order for each document: empty vector, wrong length, NaN, blank id. `bound`
  // and `length` are local copies, so a failed batch leaves the index untouched; e.g. with nothing
  // stored yet, a first vector of 3 floats sets the length, and a second of 4 fails with expected
  // 3 but received 4.
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const std::size_t size = vectors[i].size();
    if (size == 0) return std::string(kEmptyEmbedding);
    if (bound && size != length) return invalid_length(length, size);
    bound = true;
    length = size;
    if (auto nan = nan_failure(i, vectors[i])) return nan;
    if (text::trim_white_space(documents[i].id).empty()) return blank_id(i);
  }
  return std::nullopt;
}

using IdSet = std::unordered_set<std::string_view>;

IdSet id_set(std::span<const std::string> ids) { return IdSet(ids.begin(), ids.end()); }

// Ascending positions of the documents whose id is in `ids`.
std::vector<std::size_t> positions_of(const IdSet& ids, std::span<const models::DocumentInfo> docs,
                                      const std::unordered_map<std::string, std::size_t>& first,
                                      bool ids_unique) {
  std::vector<std::size_t> found;
  // With unique ids and fewer wanted ids than documents, each id is looked up in the map and the
  // hits are sorted; e.g. 3 ids among 1000 documents cost 3 look-ups instead of 1000 set probes.
  // With duplicate ids the map holds only one position per id, so every document is scanned
  // instead.
  if (ids_unique && ids.size() < docs.size()) {
    for (std::string_view id : ids) {
      // The map's keys are std::string with the default hash, so each look-up needs a std::string
      // built from the view.
      auto it = first.find(std::string(id));
      if (it != first.end()) found.push_back(it->second);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  for (std::size_t p = 0; p < docs.size(); ++p) {
    if (ids.contains(docs[p].id)) found.push_back(p);
  }
  return found;
}

}  // namespace

std::string now_iso() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The format always yields 20 characters, well inside the buffer.
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

Index::Index(std::string name, models::VeskModel model)
    : name_(std::move(name)),
      version_(models::kSdkVersion),
      model_(model),
      dimension_(models::preset_dimension(model)),
      vocabulary_(std::make_shared<hybridsearch::Vocabulary>()),
      created_at_(now_iso()),
      updated_at_(created_at_) {}

Result<AddCounts, std::string> Index::add_documents(
    std::span<const models::DocumentInfo> documents,
    const std::optional<VectorRows>& embeddings,
    const std::optional<models::AddDocumentsOptions>& options) {
  if (!embeddings) return err(std::string(kEmbeddingsMissing));
  if (embeddings->size() != documents.size()) return err(std::string(kEmbeddingCountMismatch));
  // Vectors cannot be paired with documents that were loaded without any.
  if (!documents.empty() && !docs_.empty() && !stores_vectors()) {
    return err(std::string(kDocumentsWithoutEmbeddings));
  }
  // Once vectors are stored their length is binding, even when a load left
  // the dimension unset; until then the batch's first vector sets it.
  if (auto failure = batch_failure(documents, *embeddings, stores_vectors(), vector_length_)) {
    return err(std::move(*failure));
  }

  // Upsert is on unless the options explicitly turn it off.
  const bool upsert = options && options->upsert ? *options->upsert : true;
  // Analysis is the costly part and independent per document; numbering the
  // terms stays in batch order below, so term numbers do not depend on it.
  const std::vector<hybridsearch::AnalysedDocument> analysed = hybridsearch::analyse_documents(documents);

  AddCounts counts;
  // Applied documents, in batch order: (position, index in the batch).
  std::vector<std::pair<std::size_t, std::size_t>> applied;
  if (!documents.empty()) {
    dimension_ = (*embeddings)[0].size();
    reserve_rows(appendable_rows(documents), (*embeddings)[0].size());
  }
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const models::DocumentInfo& given = documents[i];
    const auto found = positions_.find(given.id);
    // With upsert off, an existing id is skipped and counted neither as added nor as updated.
    if (found != positions_.end() && !upsert) continue;
    // Stored without its embedding field: the vector lives in the buffer.
    models::DocumentInfo document{given.id, given.text, given.metadata, std::nullopt};
    const std::span<const float> vector = (*embeddings)[i];
    // A duplicate id inside one batch is appended at its first occurrence and replaced at its
    // next, because append_document already put it in the map; e.g. [a, a] on an empty index gives
    // one added and one updated.
    if (found == positions_.end()) {
      applied.emplace_back(docs_.size(), i);
      append_document(std::move(document), vector);
      ++counts.added;
    } else {
      applied.emplace_back(found->second, i);
      replace_document(found->second, std::move(document), vector);
      ++counts.updated;
    }
  }
  // Terms are counted only after the loop, in batch order, so term numbers do not depend on the
  // parallel analysis above.
  count_applied(applied, analysed);
  if (!applied.empty()) {
    std::vector<std::size_t> changed(applied.size());
    std::transform(applied.begin(), applied.end(), changed.begin(), [](const auto& a) { return a.first; });
    compact_.update(stored_vectors(), changed);
  }
  updated_at_ = now_iso();
  // With nothing applied, the keyword index is left as it is.
  if (counts.added + counts.updated > 0) update_keyword_index();
  return counts;
}

std::size_t Index::appendable_rows(std::span<const models::DocumentInfo> documents) const {
  // On an empty index every document counts as a new row without any look-ups; a duplicate id
  // within the batch is counted once per occurrence.
  if (docs_.empty()) return documents.size();
  return static_cast<std::size_t>(std::count_if(documents.begin(), documents.end(), [&](const auto& document) {
    return !positions_.contains(document.id);
  }));
}

void Index::reserve_rows(std::size_t rows, std::size_t length) {
  const std::size_t needed = vectors_.size() + rows * length;
  // E.g. capacity 1000 and size 900, with 50 rows of 4 floats: 1100 floats are needed, so the
  // buffer reserves max(1100, 2000) = 2000.
  if (needed <= vectors_.capacity()) return;
  // Geometric, as the buffer's own growth: batch after batch stays linear.
  vectors_.reserve(std::max(needed, 2 * vectors_.capacity()));
}

void Index::count_applied(std::span<const std::pair<std::size_t, std::size_t>> applied,
                          std::span<const hybridsearch::AnalysedDocument> analysed) {
  std::vector<const hybridsearch::AnalysedDocument*> in_order;
  in_order.reserve(applied.size());
  for (const auto& [position, index] : applied) in_order.push_back(&analysed[index]);
  // A single call numbers the whole batch's terms in one pass, in the order of `applied`.
  std::vector<hybridsearch::CountedDocument> counted = hybridsearch::count_terms_in_order(in_order, *vocabulary_);
  // In order: a position replaced twice in one batch keeps its last document.
  for (std::size_t k = 0; k < applied.size(); ++k) counted_[applied[k].first] = std::move(counted[k]);
}

void Index::append_document(models::DocumentInfo document, std::span<const float> vector) {
  const std::size_t position = docs_.size();
  // The empty entry keeps counted_ the same length as docs_ until count_applied fills it in.
  counted_.emplace_back();  // counted with the rest of the batch
  positions_.emplace(document.id, position);
  docs_.push_back(std::move(document));
  vector_length_ = vector.size();
  const std::size_t start = vectors_.size();
  vectors_.resize(start + vector.size());
  std::copy(vector.begin(), vector.end(), vectors_.data() + start);
  ++vector_count_;
}

void Index::replace_document(std::size_t position, models::DocumentInfo document,
                             std::span<const float> vector) {
  // Posting lists cannot be edited in place, so a replacement inside the part the keyword index
  // already covers forces a rebuild; a replacement beyond that part is picked up by the next
  // append.
  if (keyword_index_ && position < keyword_index_->covered_positions()) keyword_stale_ = true;
  docs_[position] = std::move(document);
  // batch_failure guarantees the new vector has exactly vector_length_ floats, so it fits the
  // existing row.
  std::copy(vector.begin(), vector.end(), vectors_.data() + position * vector_length_);
}

void Index::index_positions() {
  positions_.clear();
  positions_.reserve(docs_.size());
  // emplace keeps the first position of an id that occurs more than once.
  for (std::size_t p = 0; p < docs_.size(); ++p) positions_.emplace(docs_[p].id, p);
}

std::vector<models::DocumentInfo> Index::get_documents(
    const std::optional<models::GetDocumentsOptions>& options) const {
  // With no ids asked for, every document is returned, copied.
  if (!options || !options->doc_ids) return docs_;
  const IdSet ids = id_set(*options->doc_ids);
  std::vector<models::DocumentInfo> found;
  // Results follow stored position, not the order of the requested ids; unknown ids are skipped.
  for (std::size_t p : positions_of(ids, docs_, positions_, positions_.size() == docs_.size())) {
    found.push_back(docs_[p]);
  }
  return found;
}

std::uint64_t Index::delete_documents(std::span<const std::string> ids) {
  const IdSet wanted = id_set(ids);
  const std::vector<std::size_t> removed =
      positions_of(wanted, docs_, positions_, positions_.size() == docs_.size());
  if (removed.empty()) return 0;

  // One stable compaction pass over documents, tokens and vector rows.
  std::size_t next_removed = 0;
  std::size_t kept = 0;
  for (std::size_t p = 0; p < docs_.size(); ++p) {
    if (next_removed < removed.size() && removed[next_removed] == p) {
      ++next_removed;
      continue;
    }
    // A document that has not moved is left alone rather than moved onto itself.
    if (kept != p) {
      docs_[kept] = std::move(docs_[p]);
      counted_[kept] = std::move(counted_[p]);
      if (stores_vectors()) {
        std::copy_n(vectors_.begin() + static_cast<std::ptrdiff_t>(p * vector_length_), vector_length_,
                    vectors_.begin() + static_cast<std::ptrdiff_t>(kept * vector_length_));
      }
    }
    ++kept;
  }
  docs_.resize(kept);
  counted_.resize(kept);
  if (stores_vectors()) {
    vector_count_ = kept;
    vectors_.resize(kept * vector_length_);
  }
  // Every position after the first removed one has shifted, so the id map is rebuilt from scratch.
  index_positions();
  compact_.assign(stored_vectors());
  updated_at_ = now_iso();
  // The keyword index can only grow at its end, so dropped slots force a full rebuild from the
  // compacted counts.
  rebuild_keyword_index();
  return removed.size();
}

void Index::clear() {
  docs_.clear();
  counted_.clear();
  // A new vocabulary restarts term numbering; the keyword index built with the old vocabulary is
  // dropped below.
  vocabulary_ = std::make_shared<hybridsearch::Vocabulary>();
  positions_.clear();
  vectors_.clear();
  vector_length_ = 0;
  vector_count_ = 0;
  compact_.clear();
  updated_at_ = now_iso();
  keyword_index_.reset();
  keyword_stale_ = false;
}

models::IndexInfo Index::get_info() const {
  models::IndexInfo info;
  info.id = name_;
  info.name = name_;
  info.version = version_;
  info.status = models::IndexStatus::Ready;
  info.doc_count = docs_.size();
  info.created_at = created_at_;
  info.updated_at = updated_at_;
  info.model = {std::string(models::model_id(model_)), std::string(models::kSdkVersion)};
  return info;
}

void Index::rebuild_keyword_index() {
  // An empty index keeps no keyword index at all; a rebuild also clears the stale mark.
  if (docs_.empty()) {
    keyword_index_.reset();
  } else {
    keyword_index_ = counted_keyword_index();
  }
  keyword_stale_ = false;
}

void Index::update_keyword_index() {
  // An append is allowed only when the index exists, holds no replaced positions and was numbered
  // with this same vocabulary object. It then adds counted_ from the first position it does not
  // yet cover, which keeps the result identical to a full build.
  if (keyword_index_ && !keyword_stale_ && keyword_index_->counts_with(*vocabulary_)) {
    const std::uint64_t covered = keyword_index_->covered_positions();
    if (covered <= counted_.size()) {
      keyword_index_->append(std::span(counted_).subspan(covered), covered);
      return;
    }
  }
  rebuild_keyword_index();
}

hybridsearch::KeywordIndex Index::counted_keyword_index() const {
  return hybridsearch::KeywordIndex::from_counted(vocabulary_, counted_);
}

hybridsearch::VectorView Index::stored_vectors() const {
  // A view that is empty signals that no vectors are stored.
  if (!stores_vectors()) return {};
  return {std::span<const float>(vectors_), vector_length_, &compact_};
}

}  // namespace vesk::index
