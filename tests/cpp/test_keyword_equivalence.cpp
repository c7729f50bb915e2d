// The keyword index an Index keeps up to date through adds, upserts, deletes,
// failed batches and clears gives, bit for bit, the ranking of the plain BM25
// definition over the index's current documents, with the weights of each
// document summed in the order of the term numbers that analysing every
// applied document in turn gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <set>

#include "hybridsearch/fusion.hpp"
#include "hybridsearch/keywordsearch.hpp"
#include "test_index_support.hpp"

namespace vesk::index {
namespace {

using hybridsearch::AnalysedDocument;
using hybridsearch::CountedDocument;
using hybridsearch::RankedHit;
using hybridsearch::RankedList;
using hybridsearch::Vocabulary;
using models::DocumentInfo;
using models::VeskModel;

// What the index holds, kept by the plain rules: documents in position order
// and each one's terms, numbered in the order documents were applied.
struct Model {
  // Documents in position order. An upserted document keeps its position, and a later document
  // moves down one place for each earlier document deleted.
  std::vector<DocumentInfo> docs;
  // Runs parallel to docs and holds the counted terms of each document. An entry can be empty (it
  // is tested with !document below), and an empty entry counts toward neither the indexed total
  // nor the average length.
  std::vector<CountedDocument> counted;
  // Terms are interned only when a document is actually applied, so term numbers follow the order
  // of applied documents. remove never prunes the vocabulary; only a fresh Model restarts the
  // numbering.
  Vocabulary vocabulary;

  // An add of an id already held is ignored and keeps the first version; an upsert replaces it in
  // place. The early return comes before count_terms, so an ignored duplicate adds no terms to the
  // vocabulary and shifts no later term numbers.
  void apply(const DocumentInfo& document, bool upsert) {
    auto found = std::find_if(docs.begin(), docs.end(), [&](const auto& d) { return d.id == document.id; });
    if (found != docs.end() && !upsert) return;
    CountedDocument terms = hybridsearch::count_terms(hybridsearch::analyse_document(document), vocabulary);
    if (found == docs.end()) {
      docs.push_back(document);
      counted.push_back(std::move(terms));
    } else {
      const auto p = static_cast<std::size_t>(found - docs.begin());
      docs[p] = document;
      counted[p] = std::move(terms);
    }
  }

  // Compacts both vectors in one pass, keeping the survivors in their relative order, and ignores
  // ids that are not held. For example, with docs a, b, c and ids {b}, c moves from position 2 to
  // position 1.
  void remove(const std::set<std::string>& ids) {
    std::size_t kept = 0;
    for (std::size_t p = 0; p < docs.size(); ++p) {
      if (ids.contains(docs[p].id)) continue;
      docs[kept] = docs[p];
      counted[kept] = counted[p];
      ++kept;
    }
    docs.resize(kept);
    counted.resize(kept);
  }

  // BM25 straight from the definition, every hit ranked.
  RankedList ranking(std::string_view query) const {
    std::vector<hybridsearch::TermId> terms;
    for (const auto& token : hybridsearch::analyse(query)) {
      if (auto term = vocabulary.find(token)) terms.push_back(*term);
    }
    // Sorting by term number and dropping repeats makes a query word count once however often it
    // is typed. It also fixes the order in which per-term weights are added, which matters because
    // the float sums are compared bit for bit.
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    double indexed = 0;
    std::size_t total_length = 0;
    for (const auto& document : counted) {
      if (!document) continue;
      ++indexed;
      total_length += document->length;
    }
    // The average length is taken over non-empty documents only.
    double average = indexed == 0 ? 0.0 : static_cast<double>(total_length) / indexed;
    // Falls back to 256 whenever the average is not positive, so the length normalisation below
    // never divides by zero.
    if (!(average > 0.0)) average = 256.0;
    std::vector<double> idfs;
    for (auto term : terms) {
      double containing = 0;
      for (const auto& document : counted) {
        if (document && std::any_of(document->terms.begin(), document->terms.end(),
                                    [&](const auto& entry) { return entry.term == term; })) {
          ++containing;
        }
      }
      // This is the definition's idf, log(1 + (N − n + 0.5)/(n + 0.5)). With N = 4 indexed
      // documents and the term in n = 1 of them, it gives log(1 + 3.5/1.5) ≈ 1.204. It stays
      // positive even when the term is in every document.
      idfs.push_back(std::log(1.0 + (indexed - containing + 0.5) / (containing + 0.5)));
    }
    RankedList hits;
    for (std::size_t p = 0; p < counted.size(); ++p) {
      if (!counted[p]) continue;
      double score = 0.0;
      bool found = false;
      for (std::size_t t = 0; t < terms.size(); ++t) {
        const auto term = terms[t];
        const double idf = idfs[t];
        for (const auto& entry : counted[p]->terms) {
          if (entry.term != term) continue;
          const auto tf = static_cast<double>(entry.count);
          const auto length = static_cast<double>(counted[p]->length);
          // Uses k1 = 1.2 and b = 0.75. A document of exactly average length gets norm 1.2, so
          // with tf = 1 the term adds idf × 2.2/2.2, which is exactly its idf. Longer documents
          // get a larger norm and a smaller share.
          const double norm = 1.2 * (1.0 - 0.75 + 0.75 * length / average);
          score += idf * tf * (1.2 + 1.0) / (tf + norm);
          found = true;
        }
      }
      // Only documents holding at least one query term become hits. The sum is done in double and
      // rounded to float once at the end, and the index's score must match that value bit for bit.
      if (found) hits.push_back({p, static_cast<float>(score)});
    }
    // Ties are broken by the library's own ranks_before, exactly as the index must break them.
    std::sort(hits.begin(), hits.end(), hybridsearch::ranks_before);
    return hits;
  }
};

// Scores compared bit for bit.
::testing::AssertionResult same_hits(const RankedList& actual, const RankedList& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << actual.size() << " hits, expected " << expected.size();
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // Positions must be equal and the scores equal as bit patterns, so there is no tolerance at
    // all. The first differing hit is the one reported.
    if (actual[i].position != expected[i].position ||
        std::bit_cast<std::uint32_t>(actual[i].score) != std::bit_cast<std::uint32_t>(expected[i].score)) {
      return ::testing::AssertionFailure() << "hit " << i << ": position " << actual[i].position << " score "
                                           << actual[i].score << ", expected position "
                                           << expected[i].position << " score " << expected[i].score;
    }
  }
  return ::testing::AssertionSuccess();
}

// The order of this word pool matters. words() favours low indices, so the first entries are
// common and the last ones rare. The first eight words also serve as tag values.
const std::vector<std::string> kWords = {
    "alpha", "beta", "gamma", "delta", "running", "runs", "foxes", "lazy", "dog", "caf\u00E9",
    "na\u00EFve", "\u0441\u043B\u043E\u0432\u043E", "the", "and", "database", "indexed", "quick",
    "brown", "jumps", "over", "river", "stone", "light", "sound", "north", "south", "east", "west",
    "green", "blue", "red", "yellow", "one", "two", "three", "four", "five", "six", "seven", "eight"};

class Randomised {
 public:
  explicit Randomised(unsigned seed) : random_(seed) {}

  std::string words(std::size_t most) {
    std::string text;
    // Draws between 0 and most words, inclusive.
    for (std::size_t n = random_() % (most + 1); n > 0; --n) {
      // Low indices far more often, so some terms touch most documents.
      const std::size_t a = random_() % kWords.size();
      // Takes the smaller of two uniform picks. With 40 words, index 0 comes with probability 1 −
      // (39/40)² ≈ 4.9%, against 1/1600 for the last word.
      const std::size_t b = random_() % kWords.size();
      // About one separator in seven is a full stop.
      text += kWords[std::min(a, b)] + (random_() % 7 == 0 ? ". " : " ");
    }
    return text;
  }

  DocumentInfo document(std::size_t id_range) {
    // Ids come from only id_range values, so repeats within a batch and against held documents are
    // frequent. That exercises both ignored adds and upserts.
    DocumentInfo document{"id" + std::to_string(random_() % id_range), words(12), std::nullopt, std::nullopt};
    // One document in ten gets text that is only a space, giving documents with no terms.
    if (random_() % 10 == 0) document.text = " ";
    // One document in four gets a tag from the first eight words, and the filter in
    // expect_same_rankings accepts half of those words.
    if (random_() % 4 == 0) document.metadata = models::Metadata{{"tag", kWords[random_() % 8]}};
    return document;
  }

  // n must be non-zero; callers that pass a size check for emptiness first.
  std::size_t below(std::size_t n) { return random_() % n; }

 private:
  std::mt19937 random_;
};

// Compares the index with the model over 12 queries. First the stored keyword search is checked
// against the full ranking cut to 1000 hits. Then full queries, with and without a tag filter, are
// checked against fusion of the model's ranking. This function draws from the test's own
// generator, so changing the number or kind of draws here changes every later step.
void expect_same_rankings(const Index& index, const Model& model, Randomised& random, const std::string& step) {
  const auto filter =
      models::MetadataFilter::Field("tag", models::FilterCondition::In({"alpha", "beta", "gamma", "delta"}));
  for (int q = 0; q < 12; ++q) {
    const std::string query = q == 0 ? "alpha beta gamma delta running foxes" : random.words(6);
    const RankedList full = model.ranking(query);
    ASSERT_TRUE(same_hits(IndexTestAccess::stored_search(index, query),
                          RankedList(full.begin(), full.begin() + std::min<std::size_t>(full.size(), 1000))))
        << step << ", query '" << query << "'";

    // The keyword half of a query, unfiltered and filtered, through fusion.
    const std::uint64_t top_k = 1 + random.below(12);
    RankedList unfiltered(full.begin(), full.begin() + std::min<std::size_t>(full.size(), top_k));
    RankedList filtered;
    // Walks the full ranking and keeps matching hits until top_k are found. A filtered query must
    // therefore return the best matching hits, not the matching part of the unfiltered top_k.
    for (const auto& hit : full) {
      if (filtered.size() >= top_k) break;
      if (filter.matches(model.docs[hit.position].metadata)) filtered.push_back(hit);
    }
    for (const bool with_filter : {false, true}) {
      const auto result = index.query(query, top_k, std::nullopt, 0.0f,
                                      with_filter ? std::optional(filter) : std::nullopt);
      ASSERT_TRUE(result.ok());
      // Only the keyword list is fused, with no vector list, so the expected documents come from
      // the model alone.
      const auto expected = hybridsearch::reciprocal_rank_fusion(
          model.docs, {}, {{"keyword", with_filter ? filtered : unfiltered}}, top_k, 0.0f, hybridsearch::kFusionK);
      ASSERT_EQ(result->docs, expected) << step << ", query '" << query << "', filter " << with_filter;
    }
  }
}

TEST(KeywordEquivalence, KeptUpToDateIndexRanksLikeThePlainDefinition) {
  // Three seeds, each driving 40 random steps: about 60% batches, 30% deletes and 10% clears.
  for (unsigned seed : {1u, 2u, 3u}) {
    Randomised random(seed);
    Index index("docs", VeskModel::Custom);
    Model model;
    for (int step = 0; step < 40; ++step) {
      const std::size_t action = random.below(20);
      std::string what;
      if (action < 12) {
        // A batch, small or large enough for the parallel paths, sometimes
        // failing part-way (which changes nothing).
        const std::size_t size = random.below(4) == 0 ? 64 + random.below(200) : random.below(8);
        // The id range grows with the index, so new ids keep appearing while collisions stay
        // likely.
        const std::size_t id_range = 40 + model.docs.size() + size;
        const bool upsert = random.below(3) != 0;
        std::vector<DocumentInfo> batch;
        std::vector<std::vector<float>> vectors;
        for (std::size_t i = 0; i < size; ++i) {
          batch.push_back(random.document(id_range));
          vectors.push_back({1.0f, 2.0f});
        }
        // An empty batch never fails. Otherwise one batch in six has a single vector emptied, and
        // the whole batch must be refused, so the model is left untouched.
        const bool fails = size > 0 && random.below(6) == 0;
        if (fails) vectors[random.below(size)].clear();
        const auto result = index.add_documents(batch, vectors, models::AddDocumentsOptions{upsert});
        ASSERT_EQ(result.ok(), !fails);
        if (!fails) {
          for (const auto& document : batch) model.apply(document, upsert);
        }
        what = "batch of " + std::to_string(size) + (fails ? " failing" : "");
        if (fails) {
          // The changes after a failure find the index as it was.
          ASSERT_TRUE(index.add_documents({}, std::vector<std::vector<float>>{}, std::nullopt).ok());
          const auto extra = random.document(id_range);
          ASSERT_TRUE(index.add_documents({&extra, 1}, std::vector<std::vector<float>>{{3.0f, 4.0f}},
                                          std::nullopt).ok());
          // Added with no options, the single document is applied to the model as an upsert, so
          // the index must treat absent options that way.
          model.apply(extra, true);
        }
      } else if (action < 18) {
        std::set<std::string> ids;
        std::vector<std::string> listed;
        // Makes up to five picks, possibly repeated, and the set counts each id once. The loop
        // condition stops at once on an empty model, so below is never called with 0.
        for (std::size_t n = random.below(6); n > 0 && !model.docs.empty(); --n) {
          listed.push_back(model.docs[random.below(model.docs.size())].id);
          ids.insert(listed.back());
        }
        // Adds an id that no document has. It must be skipped, and repeated ids counted once, for
        // the returned count to equal ids.size().
        listed.push_back("unknown");
        ASSERT_EQ(index.delete_documents(listed), ids.size());
        model.remove(ids);
        what = "delete of " + std::to_string(ids.size());
      } else {
        index.clear();
        // A fresh Model also drops its vocabulary, so term numbering restarts, as the index's must
        // after clear.
        model = Model{};
        what = "clear";
      }
      ASSERT_EQ(index.doc_count(), model.docs.size());
      expect_same_rankings(index, model, random, "seed " + std::to_string(seed) + " step " +
                                                     std::to_string(step) + " (" + what + ")");
    }
  }
}

TEST(KeywordEquivalence, BatchNumberingEqualsNumberingOneAfterTheOther) {
  // Numbering a batch of documents at once must give the same counted terms, term numbers and
  // vocabulary size as numbering them one after another.
  Randomised random(11);
  std::vector<AnalysedDocument> analysed;
  for (int i = 0; i < 700; ++i) {
    // One document in fifteen is empty, so the batch path meets documents with no tokens.
    analysed.push_back(random.below(15) == 0 ? AnalysedDocument{}
                                             : hybridsearch::analyse(random.words(20)));
  }
  // A vocabulary that already knows some of the terms.
  Vocabulary one_by_one;
  Vocabulary in_batch;
  // Both vocabularies start with the same few terms, so new terms must be numbered after these in
  // both.
  for (const auto& token : hybridsearch::analyse("gamma river seven")) {
    one_by_one.intern(token);
    in_batch.intern(token);
  }
  std::vector<CountedDocument> expected;
  std::vector<const AnalysedDocument*> pointers;
  for (const auto& document : analysed) {
    expected.push_back(hybridsearch::count_terms(document, one_by_one));
    pointers.push_back(&document);
  }
  EXPECT_EQ(hybridsearch::count_terms_in_order(pointers, in_batch), expected);
  EXPECT_EQ(in_batch.size(), one_by_one.size());
  // Every word of the pool must map to the same number in both vocabularies, or be absent from
  // both.
  for (const auto& word : kWords) {
    for (const auto& token : hybridsearch::analyse(word)) EXPECT_EQ(in_batch.find(token), one_by_one.find(token));
  }
}

TEST(KeywordEquivalence, FilteredSearchAsksOnlyAboutTheWalkedPrefix) {
  Randomised random(5);
  std::vector<DocumentInfo> documents;
  // All 6000 documents share one id; search results refer to positions, so ids play no part here.
  for (int i = 0; i < 6000; ++i) documents.push_back({"d", random.words(10), std::nullopt, std::nullopt});
  const auto index = hybridsearch::KeywordIndex::build(documents);
  for (const std::string query : {"alpha beta running", "river stone light sound north", "gamma"}) {
  for (const std::uint64_t limit : {0u, 1u, 5u, 40u, 100000u}) {
    for (const std::uint64_t every : {1u, 3u, 97u, 5000u}) {
      // Asks for every hit, since the limit equals the number of documents.
      const RankedList full = index.search(query, documents.size());
      RankedList expected;
      std::size_t expected_calls = 0;
      // The filter must be asked about each hit of the ranking in order, and about nothing past
      // the hit that fills the limit. With limit 0 it is never called. With every = 5000 only
      // positions 0 and 5000 pass, so any limit above 2 walks the whole ranking.
      for (const auto& hit : full) {
        if (expected.size() >= limit) break;
        ++expected_calls;
        if (hit.position % every == 0) expected.push_back(hit);
      }
      std::size_t calls = 0;
      const RankedList kept = index.search_filtered(query, limit, [&](std::uint64_t position) {
        ++calls;
        return position % every == 0;
      });
      EXPECT_TRUE(same_hits(kept, expected)) << query << ", limit " << limit << ", every " << every;
      // Equal call counts show the filter is not asked more often than this walk needs.
      EXPECT_EQ(calls, expected_calls) << query << ", limit " << limit << ", every " << every;
    }
  }
  }
}

}  // namespace
}  // namespace vesk::index

namespace vesk::index {
namespace {

// Small limits skip postings that cannot matter; the hits must still be the
// full ranking's prefix, bit for bit, on corpora where a few terms are in
// almost every document and others in few, with repeated words and ties.
TEST(KeywordEquivalence, BestHitsArePrefixOfTheFullRanking) {
  for (unsigned seed : {21u, 22u}) {
    Randomised random(seed);
    std::vector<DocumentInfo> documents;
    for (int i = 0; i < 4000; ++i) {
      // Every 50th document is long, which widens the spread of lengths.
      std::string text = random.words(i % 50 == 0 ? 60 : 14);
      // Every ninth document gains a term repeated three times, raising its tf.
      if (i % 9 == 0) text += " river river river";
      // Every 13th document is replaced outright, which also drops any river suffix, so documents
      // 0 and 117 hold just alpha beta. All such documents tie on the query alpha beta.
      if (i % 13 == 0) text = "alpha beta";  // many equal scores
      documents.push_back({"d", text, std::nullopt, std::nullopt});
    }
    const auto index = hybridsearch::KeywordIndex::build(documents);
    for (int q = 0; q < 60; ++q) {
      const std::string query = q == 0 ? "alpha beta" : q == 1 ? "alpha beta gamma delta river stone" : random.words(8);
      const RankedList full = index.search(query, documents.size());
      // Limits run from 1 up to values far beyond any corpus size, and the large ones must behave
      // as asking for every hit.
      for (const std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{10},
                                        std::uint64_t{20}, std::uint64_t{64}, std::uint64_t{300},
                                        std::uint64_t{1} << 61, ~std::uint64_t{0}}) {
        // The cut uses min in size_t, so the huge limits give the whole ranking.
        const RankedList prefix(full.begin(), full.begin() + std::min<std::size_t>(full.size(), limit));
        ASSERT_TRUE(same_hits(index.search(query, limit), prefix)) << "query '" << query << "', limit " << limit;
      }
    }
  }
}

}  // namespace
}  // namespace vesk::index
