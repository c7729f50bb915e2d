/*
 * Tests BM25 ranking in KeywordIndex. build analyses DocumentInfo values, and from_analysed takes
 * tokens already analysed. search(query, limit) returns hits carrying a corpus position and score,
 * best first, with ties broken by the lower position. A tiny corpus checks hand-worked scores, and
 * single tests cover blank, stop-word-only, metadata and stemmed documents. A plain reference BM25
 * is compared with the engine on random corpora, and eight threads search one index at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "hybridsearch/keywordsearch.hpp"

namespace vesk::hybridsearch {
namespace {

// Every document gets the same id, so hits are told apart only by their position in the input.
models::DocumentInfo doc(std::string text, std::optional<models::Metadata> metadata = std::nullopt) {
  return {"id", std::move(text), std::move(metadata), std::nullopt};
}

std::vector<std::uint64_t> positions(const RankedList& hits) {
  std::vector<std::uint64_t> out;
  for (const auto& hit : hits) out.push_back(hit.position);
  return out;
}

// Tokens: 0 [appl banana], 1 [appl appl cherri], 2 not indexed, 3 [banana].
// N = 3, avgdl = 2, idf(appl) = idf(banana) = ln(1.6).
class TinyCorpus : public ::testing::Test {
 protected:
  // "Apples apple" stems to appl twice. The whitespace-only document at position 2 is left out of
  // N and avgdl but keeps its position.
  std::vector<models::DocumentInfo> documents = {doc("apple banana"), doc("Apples apple cherry"),
                                                 doc(" \t"), doc("banana")};
  KeywordIndex index = KeywordIndex::build(documents);
};

TEST_F(TinyCorpus, ScoresMatchHandComputedBm25) {
  // With idf ln(1 + (3 - 2 + 0.5) / (2 + 0.5)) = ln 1.6, document 1 ranks first: its term count of
  // 2 outweighs its length of 3 against avgdl 2.
  const RankedList apple = index.search("apple", 10);
  ASSERT_EQ(positions(apple), (std::vector<std::uint64_t>{1, 0}));
  EXPECT_NEAR(apple[0].score, 0.5665797, 1e-6);  // ln 1.6 * 2 * 2.2 / (2 + 1.2 * 1.375)
  EXPECT_NEAR(apple[1].score, 0.4700036, 1e-6);  // ln 1.6 * 2.2 / (1 + 1.2)

  const RankedList both = index.search("apple banana", 10);
  ASSERT_EQ(positions(both), (std::vector<std::uint64_t>{0, 3, 1}));
  // Document 0's length equals avgdl, so each of its two terms adds ln 1.6 * 2.2 / 2.2 =
  // 0.4700036.
  EXPECT_NEAR(both[0].score, 0.9400073, 1e-6);
  EXPECT_NEAR(both[1].score, 0.5908617, 1e-6);  // ln 1.6 * 2.2 / (1 + 1.2 * 0.625)
  EXPECT_NEAR(both[2].score, 0.5665797, 1e-6);
}

// "apples" stems and "APPLE" lower-cases to the same term. That term counts once, so the result
// equals the one-word query.
TEST_F(TinyCorpus, RepeatedQueryTermCountsOnce) {
  EXPECT_EQ(index.search("apple apples APPLE", 10), index.search("apple", 10));
}

// A limit cuts the same ranking, keeping its best hits.
TEST_F(TinyCorpus, LimitKeepsTheBest) {
  EXPECT_EQ(positions(index.search("apple banana", 2)), (std::vector<std::uint64_t>{0, 3}));
  EXPECT_EQ(positions(index.search("apple banana", 1)), (std::vector<std::uint64_t>{0}));
}

// Empty, whitespace (including U+3000), stop-word-only, unknown and punctuation-only queries all
// leave no matching term. A limit of 0 returns nothing even for a matching term.
TEST_F(TinyCorpus, QueriesWithoutUsableTermsFindNothing) {
  for (const std::string query : {"", " \u3000\t", "the and of", "zebra", "?!"}) {
    EXPECT_TRUE(index.search(query, 10).empty()) << query;
  }
  EXPECT_TRUE(index.search("apple", 0).empty());
}

TEST_F(TinyCorpus, FromAnalysedEqualsBuild) {
  std::vector<AnalysedDocument> analysed;
  for (const auto& document : documents) analysed.push_back(analyse_document(document));
  // The whitespace document analyses to no value, and from_analysed must keep that gap so later
  // positions match build's.
  ASSERT_FALSE(analysed[2].has_value());
  const KeywordIndex from_tokens = KeywordIndex::from_analysed(analysed);
  for (const std::string query : {"apple", "banana cherry", "apple banana"}) {
    EXPECT_EQ(from_tokens.search(query, 10), index.search(query, 10)) << query;
  }
}

TEST(KeywordIndex, DocumentWithTextButNoTokensCountsInTheCorpus) {
  // "the" is indexed with length 0: N = 2, avgdl = 0.5, idf = ln 2.
  const std::vector<models::DocumentInfo> documents = {doc("the"), doc("apple")};
  // avgdl = (0 + 1) / 2 = 0.5 and idf = ln(1 + 1.5 / 1.5) = ln 2. The apple document's length
  // factor is 0.25 + 0.75 * 1 / 0.5 = 1.75.
  const RankedList hits = KeywordIndex::build(documents).search("apple", 5);
  ASSERT_EQ(positions(hits), (std::vector<std::uint64_t>{1}));
  EXPECT_NEAR(hits[0].score, 0.4919109, 1e-6);  // ln 2 * 2.2 / (1 + 1.2 * 1.75)
}

TEST(KeywordIndex, BlankDocumentsAreSkipped) {
  // Blank documents are skipped yet keep their places, so alpha is reported at position 1.
  const std::vector<models::DocumentInfo> documents = {doc(" "), doc("alpha"), doc("")};
  const KeywordIndex index = KeywordIndex::build(documents);
  EXPECT_EQ(positions(index.search("alpha", 5)), (std::vector<std::uint64_t>{1}));
}

TEST(KeywordIndex, MetadataKeysAndValuesAreSearchable) {
  // The first document's text is empty, so both hits can only come from its metadata key and
  // value, matched case-insensitively.
  const std::vector<models::DocumentInfo> documents = {doc("", models::Metadata{{"city", "Paris"}}),
                                                       doc("rome")};
  const KeywordIndex index = KeywordIndex::build(documents);
  EXPECT_EQ(positions(index.search("paris", 5)), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(positions(index.search("CITY", 5)), (std::vector<std::uint64_t>{0}));
}

TEST(KeywordIndex, StemmedQueryMatchesStemmedDocument) {
  const std::vector<models::DocumentInfo> documents = {doc("we run daily"), doc("we walk")};
  const KeywordIndex index = KeywordIndex::build(documents);
  // Both query words stem to the same token as "run" in the text.
  EXPECT_EQ(positions(index.search("running", 5)), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(positions(index.search("runs", 5)), (std::vector<std::uint64_t>{0}));
}

TEST(KeywordIndex, EmptyEngineFindsNothing) {
  EXPECT_TRUE(KeywordIndex::build({}).search("alpha", 5).empty());
  const std::vector<models::DocumentInfo> blanks = {doc(""), doc(" ")};
  EXPECT_TRUE(KeywordIndex::build(blanks).search("alpha", 5).empty());
}

// Straightforward BM25 over the analysed tokens, to compare the engine with on
// corpora where a query touches few documents and where it touches most.
std::map<std::uint64_t, double> reference_scores(const std::vector<AnalysedDocument>& corpus,
                                                  std::string_view query) {
  // Only documents with tokens count toward N and avgdl. When avgdl would be zero or undefined,
  // 256.0 takes its place, so dividing a length by it stays finite.
  double total = 0;
  double count = 0;
  for (const auto& tokens : corpus) {
    if (!tokens) continue;
    total += static_cast<double>(tokens->size());
    ++count;
  }
  const double avgdl = count > 0 && total / count > 0 ? total / count : 256.0;
  const auto terms = analyse(query);
  std::map<std::uint64_t, double> scores;
  // Query terms are deduplicated first. 2.2 and 0.25 are k1 + 1 and 1 - b with k1 = 1.2 and b =
  // 0.75.
  for (const std::string& term : std::set<std::string>(terms.begin(), terms.end())) {
    double containing = 0;
    for (const auto& tokens : corpus) {
      if (tokens && std::find(tokens->begin(), tokens->end(), term) != tokens->end()) ++containing;
    }
    const double idf = std::log(1 + (count - containing + 0.5) / (containing + 0.5));
    for (std::uint64_t p = 0; p < corpus.size(); ++p) {
      if (!corpus[p]) continue;
      const auto tf = static_cast<double>(std::count(corpus[p]->begin(), corpus[p]->end(), term));
      if (tf == 0) continue;
      const double length = static_cast<double>(corpus[p]->size());
      scores[p] += idf * tf * 2.2 / (tf + 1.2 * (0.25 + 0.75 * length / avgdl));
    }
  }
  return scores;
}

TEST(KeywordIndex, AgreesWithPlainBm25OnRandomCorpora) {
  const std::vector<std::string> vocabulary = {"alpha", "beta", "gamma", "delta", "omega", "rare", "the"};
  std::mt19937 random(7);
  for (std::size_t size : {5u, 40u, 400u}) {
    std::vector<models::DocumentInfo> documents;
    for (std::size_t i = 0; i < size; ++i) {
      std::string text;
      const std::size_t words = random() % 8;
      for (std::size_t w = 0; w < words; ++w) {
        // "rare" shows up in few documents, so it is scored by merging postings.
        const std::size_t pick = random() % (vocabulary.size() * 4);
        // Picks 0 to 6 take any word, while picks 7 to 27 map by pick % 5 onto the first five, so
        // 12 gives gamma. "rare" and "the" turn up only for their own pick.
        const std::string& word = vocabulary[pick < vocabulary.size() ? pick : pick % 5];
        // Even then, "rare" is kept only one time in 20.
        if (word != "rare" || random() % 20 == 0) text += word + " ";
      }
      documents.push_back(doc(text));
    }
    std::vector<AnalysedDocument> corpus;
    for (const auto& document : documents) corpus.push_back(analyse_document(document));
    const KeywordIndex index = KeywordIndex::build(documents);
    for (const std::string query : {"alpha", "rare", "alpha rare", "beta gamma delta", "omega the"}) {
      const auto expected = reference_scores(corpus, query);
      // With the corpus size as limit, every matching document is returned, so the hit count must
      // equal the reference map's size.
      const RankedList hits = index.search(query, size);
      ASSERT_EQ(hits.size(), expected.size()) << query;
      for (std::size_t i = 0; i < hits.size(); ++i) {
        ASSERT_TRUE(expected.contains(hits[i].position));
        EXPECT_NEAR(hits[i].score, expected.at(hits[i].position), 1e-5) << query;
        if (i > 0) {
          // Scores must strictly fall, or stay equal while positions rise.
          EXPECT_TRUE(hits[i - 1].score > hits[i].score ||
                      (hits[i - 1].score == hits[i].score && hits[i - 1].position < hits[i].position));
        }
      }
      // A smaller limit returns a prefix of the full ranking.
      EXPECT_EQ(index.search(query, 3), RankedList(hits.begin(), hits.begin() + std::min<std::size_t>(3, hits.size())));
    }
  }
}

TEST(KeywordIndex, ConcurrentSearchesAgree) {
  std::vector<models::DocumentInfo> documents;
  for (int i = 0; i < 300; ++i) {
    documents.push_back(doc("document " + std::to_string(i) + (i % 3 == 0 ? " running fox" : " lazy dog") +
                            (i % 7 == 0 ? " caf\u00E9" : "")));
  }
  const KeywordIndex index = KeywordIndex::build(documents);
  const std::vector<std::string> queries = {"running", "lazy dogs", "cafe fox", "document 42"};
  std::vector<RankedList> expected;
  // Expected results come from one thread before the eight start. Each thread counts mismatches in
  // its own slot, and all are joined before the check.
  for (const auto& query : queries) expected.push_back(index.search(query, 20));
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 100; ++round) {
        for (std::size_t q = 0; q < queries.size(); ++q) {
          if (index.search(queries[q], 20) != expected[q]) ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace vesk::hybridsearch
