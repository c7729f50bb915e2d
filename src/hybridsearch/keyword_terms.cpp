// Term numbering: the vocabulary shared by an index and its keyword indexes,
// and the counting of analysed documents against it (in parallel for large
// batches, with the numbers a one-by-one count gives).

#include <algorithm>

#include "hybridsearch/keywordsearch.hpp"
#include "parallel/pool.hpp"

namespace vesk::hybridsearch {

namespace {

std::uint64_t term_hash(std::string_view term) {
  std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a, then a final mix
  for (char c : term) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  return h ^ (h >> 33);
}

}  // namespace

std::size_t Vocabulary::slot_of(std::string_view text, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.id == kEmpty || (slot.tag == tag && term(slot.id) == text)) return i;
  }
}

void Vocabulary::grow() {
  slots_.assign(slots_.empty() ? 1024 : slots_.size() * 2, Slot{kEmpty, 0});
  for (TermId id = 0; id < size(); ++id) {
    const std::uint64_t hash = term_hash(term(id));
    slots_[slot_of(term(id), hash)] = {id, static_cast<std::uint32_t>(hash >> 32)};
  }
}

TermId Vocabulary::intern(std::string_view text) {
  if ((size() + 1) * 2 > slots_.size()) grow();
  const std::uint64_t hash = term_hash(text);
  Slot& slot = slots_[slot_of(text, hash)];
  if (slot.id != kEmpty) return slot.id;
  const auto id = static_cast<TermId>(size());
  chars_.append(text);
  starts_.push_back(chars_.size());
  slot = {id, static_cast<std::uint32_t>(hash >> 32)};
  return id;
}

std::optional<TermId> Vocabulary::find(std::string_view text) const {
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[slot_of(text, term_hash(text))];
  if (slot.id == kEmpty) return std::nullopt;
  return slot.id;
}

namespace {

// A document's term numbers, sorted and run-length counted.
CountedTerms counted_from_ids(std::vector<TermId>& ids) {
  std::sort(ids.begin(), ids.end());
  CountedTerms counted;
  counted.length = ids.size();
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    while (j < ids.size() && ids[j] == ids[i]) ++j;
    counted.terms.push_back({ids[i], static_cast<std::uint32_t>(j - i)});
    i = j;
  }
  return counted;
}

// The new terms of one chunk: term -> index among them, by open addressing
// over views of the analysed tokens.
class NewTerms {
 public:
  // The term's index, adding it (as the next index) when it is not there.
  TermId index_of(std::string_view term, std::vector<std::string_view>& terms) {
    if ((terms.size() + 1) * 2 > slots_.size()) grow(terms);
    const std::uint64_t hash = term_hash(term);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      if (slots_[i] == kEmpty) {
        slots_[i] = static_cast<TermId>(terms.size());
        terms.push_back(term);
        return slots_[i];
      }
      if (terms[slots_[i]] == term) return slots_[i];
    }
  }

  void clear() { slots_.clear(); }

 private:
  static constexpr TermId kEmpty = ~TermId{0};

  void grow(const std::vector<std::string_view>& terms) {
    slots_.assign(slots_.empty() ? 256 : slots_.size() * 2, kEmpty);
    const std::size_t mask = slots_.size() - 1;
    for (TermId index = 0; index < terms.size(); ++index) {
      std::size_t i = term_hash(terms[index]) & mask;
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = index;
    }
  }

  std::vector<TermId> slots_;
};

// What the parallel counting knows of a chunk of documents before numbering:
// per token either its number or (tagged) the index of a term new to the
// vocabulary, each new term once, in order of first occurrence.
struct ChunkTerms {
  static constexpr TermId kNewTag = TermId{1} << 31;
  std::vector<std::vector<TermId>> ids;  // per document of the chunk
  std::vector<std::string_view> new_terms;
  std::vector<TermId> new_ids;           // new_terms[i] -> its number, once numbered
};

}  // namespace

CountedDocument count_terms(const AnalysedDocument& analysed, Vocabulary& vocabulary) {
  if (!analysed) return std::nullopt;
  std::vector<TermId> ids;
  ids.reserve(analysed->size());
  for (const auto& token : *analysed) ids.push_back(vocabulary.intern(token));
  return counted_from_ids(ids);
}

std::vector<CountedDocument> count_terms_in_order(std::span<const AnalysedDocument* const> analysed,
                                                  Vocabulary& vocabulary) {
  std::vector<CountedDocument> counted(analysed.size());
  constexpr std::size_t kParallelFrom = 64;
  std::size_t tokens = 0;
  for (const AnalysedDocument* document : analysed) tokens += *document ? (*document)->size() : 0;
  // The parallel way tags the numbers of new terms in their top bit.
  const bool numbers_fit = vocabulary.size() + tokens < ChunkTerms::kNewTag;
  if (analysed.size() < kParallelFrom || !numbers_fit) {
    for (std::size_t i = 0; i < analysed.size(); ++i) counted[i] = count_terms(*analysed[i], vocabulary);
    return counted;
  }
  // Looking terms up runs in parallel against the vocabulary as it stands;
  // only the terms it lacks are then numbered one after the other, chunk by
  // chunk and in order of first occurrence: the numbers that counting the
  // documents one after the other gives.
  const std::size_t chunk_size = std::max<std::size_t>(32, analysed.size() / 64);
  const std::size_t chunk_count = (analysed.size() + chunk_size - 1) / chunk_size;
  std::vector<ChunkTerms> chunks(chunk_count);
  parallel::parallel_for(chunk_count, [&](std::size_t begin, std::size_t end) {
    NewTerms new_terms;
    for (std::size_t c = begin; c < end; ++c) {
      ChunkTerms& chunk = chunks[c];
      new_terms.clear();
      const std::size_t first = c * chunk_size;
      const std::size_t last = std::min(first + chunk_size, analysed.size());
      chunk.ids.resize(last - first);
      for (std::size_t d = first; d < last; ++d) {
        if (!*analysed[d]) continue;
        auto& ids = chunk.ids[d - first];
        ids.reserve((*analysed[d])->size());
        for (const std::string& token : **analysed[d]) {
          if (auto known = vocabulary.find(token)) {
            ids.push_back(*known);
            continue;
          }
          ids.push_back(new_terms.index_of(token, chunk.new_terms) | ChunkTerms::kNewTag);
        }
      }
    }
  });
  for (ChunkTerms& chunk : chunks) {
    chunk.new_ids.reserve(chunk.new_terms.size());
    for (std::string_view term : chunk.new_terms) chunk.new_ids.push_back(vocabulary.intern(term));
  }
  parallel::parallel_for(chunk_count, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      ChunkTerms& chunk = chunks[c];
      const std::size_t first = c * chunk_size;
      for (std::size_t i = 0; i < chunk.ids.size(); ++i) {
        if (!*analysed[first + i]) continue;
        auto& ids = chunk.ids[i];
        for (TermId& id : ids) {
          if (id & ChunkTerms::kNewTag) id = chunk.new_ids[id & ~ChunkTerms::kNewTag];
        }
        counted[first + i] = counted_from_ids(ids);
      }
    }
  });
  return counted;
}

}  // namespace vesk::hybridsearch
