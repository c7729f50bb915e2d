// The compact copy of the vectors: its score bounds must hold for every row
// and query, and a search that reads it must give the plain search's result
// bit for bit.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "hybridsearch/compact_kernel.hpp"
#include "hybridsearch/compact_query.hpp"
#include "hybridsearch/compact_vectors.hpp"
#include "embedding_reference.hpp"
#include "hybridsearch/embeddingsearch.hpp"
#include "simd_targets.hpp"
#include "utils/vector.hpp"

namespace vesk::hybridsearch {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

enum class Shape {
  Random,      // uniform components
  Unit,        // Gaussian rows scaled to length 1, as sentence embeddings are
  Clustered,   // a few centres with small noise: many near-equal scores
  Duplicated,  // a tenth of the rows repeated many times: equal scores
  Tied,        // components from {-1, -0.5, 0, 0.5, 1}: exact ties everywhere
  Extreme,     // magnitudes from subnormal to 1e30 within and across rows
  NonFinite,   // some rows with inf or NaN components
  TwoRows,     // two distinct rows, each repeated thousands of times: more
               // tied rows left to score than one thread takes
  Coded,       // rows the codes hold exactly, with a power-of-two scale: exact
               // sums, bounds that collapse onto the scores, exact ties
};

const char* name(Shape shape) {
  switch (shape) {
    case Shape::Random: return "Random";
    case Shape::Unit: return "Unit";
    case Shape::Clustered: return "Clustered";
    case Shape::Duplicated: return "Duplicated";
    case Shape::Tied: return "Tied";
    case Shape::Extreme: return "Extreme";
    case Shape::NonFinite: return "NonFinite";
    case Shape::TwoRows: return "TwoRows";
    case Shape::Coded: return "Coded";
  }
  return "?";
}

std::vector<float> unit_row(std::mt19937& rng, std::size_t d) {
  std::normal_distribution<float> normal;
  std::vector<float> row(d);
  double squares = 0;
  for (float& x : row) {
    x = normal(rng);
    squares += double{x} * x;
  }
  for (float& x : row) x = static_cast<float>(x / std::sqrt(squares));
  return row;
}

std::vector<float> draw_rows(Shape shape, std::size_t count, std::size_t d, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::uniform_int_distribution<int> step(-2, 2);
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<float> out;
  out.reserve(count * d);
  std::vector<std::vector<float>> centres;
  for (int c = 0; c < 5; ++c) centres.push_back(unit_row(rng, d));
  std::vector<std::vector<float>> repeated;
  for (int c = 0; c < 3; ++c) repeated.push_back(unit_row(rng, d));
  const float extremes[] = {1e30f, -1e30f, 1e-30f, std::numeric_limits<float>::denorm_min(), -3e-39f, 7.5f};
  const float specials[] = {kInf, -kInf, std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN()};
  for (std::size_t r = 0; r < count; ++r) {
    std::vector<float> row;
    switch (shape) {
      case Shape::Random:
        for (std::size_t i = 0; i < d; ++i) row.push_back(uniform(rng));
        break;
      case Shape::Unit: row = unit_row(rng, d); break;
      case Shape::Clustered:
        row = centres[r % centres.size()];
        for (float& x : row) x += noise(rng);
        break;
      case Shape::Duplicated:
        row = percent(rng) < 10 ? repeated[r % repeated.size()] : unit_row(rng, d);
        break;
      case Shape::Tied:
        for (std::size_t i = 0; i < d; ++i) row.push_back(static_cast<float>(step(rng)) * 0.5f);
        break;
      case Shape::Extreme: {
        // Each row has its own magnitude, and a few components far from it.
        const float magnitude = extremes[r % std::size(extremes)];
        for (std::size_t i = 0; i < d; ++i) {
          row.push_back(percent(rng) < 3 ? extremes[static_cast<std::size_t>(percent(rng)) % std::size(extremes)]
                                         : magnitude * uniform(rng));
        }
        break;
      }
      case Shape::TwoRows: row = repeated[r % 2]; break;
      case Shape::Coded: {
        const float scale = 1.0f / 128.0f;
        const int codes[] = {-127, -64, 0, 64, 127};
        for (std::size_t i = 0; i < d; ++i) row.push_back(static_cast<float>(codes[step(rng) + 2]) * scale);
        row[0] = 127.0f * scale;
        break;
      }
      case Shape::NonFinite:
        row = unit_row(rng, d);
        if (percent(rng) < 2) row[static_cast<std::size_t>(percent(rng)) % d] = specials[r % std::size(specials)];
        break;
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// Rows with their compact copy, which the search reads when it is attached.
struct Fixture {
  std::vector<float> data;
  std::size_t dimension = 0;
  CompactVectors compact;

  Fixture(std::vector<float> rows, std::size_t d) : data(std::move(rows)), dimension(d) {
    compact.assign(plain());
  }
  VectorView plain() const { return {data, dimension}; }
  VectorView with_compact() const { return {data, dimension, &compact}; }
};

using testing_reference::expect_same;
using testing_reference::reference_filtered;
using testing_reference::reference_search;

// The exact score's key lies between the bounds the codes give, for every
// row of every shape (rows that are not finite are exempt: they are always
// scored exactly) and queries of every kind.
TEST(CompactBounds, EnclosesTheExactScoreOfEveryRow) {
  using vesk::simd_test::for_each_target;
  for (const Shape shape : {Shape::Random, Shape::Unit, Shape::Clustered, Shape::Tied, Shape::Extreme,
                            Shape::NonFinite, Shape::Coded}) {
    for (const std::size_t d : {1u, 3u, 16u, 33u, 384u, 1000u}) {
      SCOPED_TRACE(std::string(name(shape)) + " d " + std::to_string(d));
      const std::size_t count = 300;
      const std::vector<float> data = draw_rows(shape, count, d, static_cast<unsigned>(d * 7 + 1));
      std::vector<std::int8_t> codes(count * d);
      std::vector<CompactRow> rows(count);
      for (std::size_t r = 0; r < count; ++r) {
        rows[r] = quantize_row(std::span<const float>(data).subspan(r * d, d), codes.data() + r * d);
      }
      for (const Shape query_shape : {Shape::Random, Shape::Unit, Shape::Tied, Shape::Extreme}) {
        const std::vector<float> query = draw_rows(query_shape, 1, d, static_cast<unsigned>(d + 99));
        const auto compact_query = CompactQuery::make(query);
        if (!compact_query) continue;  // an all-zero query
        for_each_target([&] {
          std::vector<std::int32_t> dots(count);
          dot_codes(compact_query->codes(), codes, dots);
          for (std::size_t r = 0; r < count; ++r) {
            if (rows[r].exact_only()) continue;
            const float exact = vector::dot_product(query, std::span<const float>(data).subspan(r * d, d));
            const ScoreBounds b = compact_query->bounds(rows[r], dots[r]);
            ASSERT_LE(b.low_key, total_order_key(exact)) << name(query_shape) << " row " << r;
            ASSERT_GE(b.high_key, total_order_key(exact)) << name(query_shape) << " row " << r;
          }
        });
      }
    }
  }
}

// A query whose length overflows a float still bounds every row, the zero
// row included (0 times an infinite weight would make the bounds NaN).
TEST(CompactBounds, QueriesLongerThanTheLargestFloat) {
  const std::vector<float> query{-3.3e38f, -2.9e20f, 3.3e38f, 0.0f, 1e-40f};
  const auto compact_query = CompactQuery::make(query);
  ASSERT_TRUE(compact_query);
  const std::vector<std::vector<float>> rows{
      {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, -1.0f, 1.0f, 0.5f, 0.0f}, {1e-45f, 0.0f, -1e-45f, 0.0f, 0.0f}};
  for (const auto& row : rows) {
    std::int8_t codes[5];
    const CompactRow bounds = quantize_row(row, codes);
    ASSERT_FALSE(bounds.exact_only());
    std::int32_t dot = 0;
    dot_codes(compact_query->codes(), std::span<const std::int8_t>(codes, 5), std::span<std::int32_t>(&dot, 1));
    const std::int32_t exact = total_order_key(vector::dot_product(query, row));
    const ScoreBounds b = compact_query->bounds(bounds, dot);
    EXPECT_LE(b.low_key, exact);
    EXPECT_GE(b.high_key, exact);
  }
}

TEST(CompactBounds, RowsThatAreNotFiniteAreAlwaysScoredExactly) {
  std::int8_t codes[3];
  for (const float bad : {kInf, -kInf, std::numeric_limits<float>::quiet_NaN()}) {
    const float row[] = {0.5f, bad, -0.25f};
    EXPECT_TRUE(quantize_row(row, codes).exact_only());
  }
  // Finite, but so long that its length overflows a float.
  const float huge[] = {3e38f, 3e38f, 3e38f};
  EXPECT_TRUE(quantize_row(huge, codes).exact_only());
  const float zero[] = {0.0f, -0.0f, 0.0f};
  EXPECT_FALSE(quantize_row(zero, codes).exact_only());
}

TEST(CompactBounds, QueriesTheCodesCannotBoundAreRefused) {
  EXPECT_FALSE(CompactQuery::make(std::vector<float>{}));
  EXPECT_FALSE(CompactQuery::make(std::vector<float>{0.0f, -0.0f}));
  EXPECT_FALSE(CompactQuery::make(std::vector<float>{1.0f, kInf}));
  EXPECT_FALSE(CompactQuery::make(std::vector<float>{1.0f, std::numeric_limits<float>::quiet_NaN()}));
  EXPECT_FALSE(CompactQuery::make(std::vector<float>(kMaxCompactDimension + 1, 1.0f)));
  EXPECT_TRUE(CompactQuery::make(std::vector<float>(kMaxCompactDimension, 1.0f)));
}

// The integer kernel against a plain loop, at the largest codes allowed.
TEST(CompactKernel, EqualsThePlainSumOnEveryTarget) {
  std::mt19937 rng(11);
  for (const std::size_t d : {1u, 7u, 32u, 33u, 384u, 1001u}) {
    const std::size_t rows = 9;
    std::vector<std::int16_t> query(d);
    std::vector<std::int8_t> codes(rows * d);
    for (auto& q : query) q = static_cast<std::int16_t>(rng() % 2 == 0 ? 32767 : -32767 + static_cast<int>(rng() % 5));
    for (auto& c : codes) c = static_cast<std::int8_t>(static_cast<int>(rng() % 255) - 127);
    if (d >= 384) std::fill(query.begin(), query.end(), std::int16_t{static_cast<std::int16_t>(2147483647 / (127 * d))});
    vesk::simd_test::for_each_target([&] {
      std::vector<std::int32_t> out(rows);
      dot_codes(query, codes, out);
      for (std::size_t r = 0; r < rows; ++r) {
        std::int64_t want = 0;
        for (std::size_t i = 0; i < d; ++i) want += std::int64_t{query[i]} * codes[r * d + i];
        ASSERT_EQ(out[r], want) << "d " << d << " row " << r;
      }
    });
  }
}

struct SearchCase {
  Shape shape;
  std::size_t count;
  std::size_t dimension;
};

std::string case_name(const ::testing::TestParamInfo<SearchCase>& info) {
  return std::string(name(info.param.shape)) + "_" + std::to_string(info.param.count) + "x" +
         std::to_string(info.param.dimension);
}

class CompactSearch : public ::testing::TestWithParam<SearchCase> {
 protected:
  void SetUp() override {
    const auto [shape, count, dimension] = GetParam();
    fixture = std::make_unique<Fixture>(draw_rows(shape, count, dimension, static_cast<unsigned>(count + dimension)),
                                        dimension);
    ASSERT_TRUE(fixture->compact.covers(fixture->plain())) << "the copy must be kept at this size";
    std::mt19937 rng(static_cast<unsigned>(dimension));
    // A query like the rows, one of the rows itself (its duplicates tie),
    // and one from elsewhere.
    queries.push_back(unit_row(rng, dimension));
    queries.push_back(std::vector<float>(fixture->data.begin() + static_cast<std::ptrdiff_t>(7 * dimension),
                                         fixture->data.begin() + static_cast<std::ptrdiff_t>(8 * dimension)));
    queries.push_back(draw_rows(Shape::Tied, 1, dimension, 5));
  }
  std::vector<std::uint64_t> limits() const { return {1, 2, 10, 20, 64, 256, fixture->plain().count() / 32}; }

  std::unique_ptr<Fixture> fixture;
  std::vector<std::vector<float>> queries;
};

TEST_P(CompactSearch, EqualsThePlainScan) {
  for (std::size_t q = 0; q < queries.size(); ++q) {
    for (const std::uint64_t limit : limits()) {
      SCOPED_TRACE("query " + std::to_string(q) + " limit " + std::to_string(limit));
      expect_same(embedding_search(fixture->with_compact(), queries[q], limit),
                  reference_search(fixture->plain(), queries[q], limit));
    }
  }
}

TEST_P(CompactSearch, FilteredEqualsWalkingTheFullRanking) {
  const VectorView plain = fixture->plain();
  const std::size_t n = plain.count();
  std::mt19937 rng(3);
  std::vector<char> rare(n), common(n);
  for (std::size_t i = 0; i < n; ++i) {
    rare[i] = rng() % 200 == 0;
    common[i] = rng() % 3 != 0;
  }
  for (std::size_t q = 0; q < queries.size(); ++q) {
    // Rejecting the head of the ranking sends the search past it, where the
    // compact copy ranks what comes after that head.
    const RankedList best = reference_search(plain, queries[q], n);
    std::vector<char> not_best(n, 1);
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 3000); ++i) not_best[best[i].position] = 0;
    const std::vector<std::pair<const char*, std::function<bool(std::uint64_t)>>> filters{
        {"every third", [](std::uint64_t p) { return p % 3 == 1; }},
        {"rare", [&](std::uint64_t p) { return rare[p] != 0; }},
        {"common", [&](std::uint64_t p) { return common[p] != 0; }},
        {"not the best", [&](std::uint64_t p) { return not_best[p] != 0; }},
    };
    for (const auto& [filter, keep] : filters) {
      for (const std::uint64_t limit : {1u, 10u, 20u}) {
        SCOPED_TRACE("query " + std::to_string(q) + " " + filter + " limit " + std::to_string(limit));
        expect_same(embedding_search_where(fixture->with_compact(), queries[q], limit, keep),
                    reference_filtered(plain, queries[q], limit, keep));
      }
    }
  }
}

// Every shape at the size of a sentence-embedding index, and a few other
// dimensions at the smallest count that keeps a copy.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CompactSearch,
    ::testing::Values(SearchCase{Shape::Random, 6000, 384}, SearchCase{Shape::Unit, 8000, 384},
                      SearchCase{Shape::Clustered, 6000, 384}, SearchCase{Shape::Duplicated, 6000, 384},
                      SearchCase{Shape::Tied, 6000, 384}, SearchCase{Shape::Extreme, 6000, 384},
                      SearchCase{Shape::NonFinite, 6000, 384}, SearchCase{Shape::Coded, 6000, 384},
                      SearchCase{Shape::TwoRows, 10000, 384},
                      SearchCase{Shape::Unit, 16000, 100},
                      SearchCase{Shape::Tied, 50000, 31}, SearchCase{Shape::Unit, 1600, 1001}),
    case_name);

// Rows from 50 distinct coded rows tie in groups of about 120 with bounds
// that collapse onto their exact scores. The filter keeps a few rows of the
// tie group where the head of the ranking ends, all before that end, and
// rows further down: those kept before the end must not count as rows
// ranking after it.
TEST(CompactSearchFiltered, TiesWithTheEndOfTheHead) {
  const std::size_t d = 384;
  const std::vector<float> distinct = draw_rows(Shape::Coded, 50, d, 8);
  std::vector<float> data;
  std::mt19937 rng(12);
  for (std::size_t r = 0; r < 6000; ++r) {
    const std::size_t pick = rng() % 50;
    data.insert(data.end(), distinct.begin() + static_cast<std::ptrdiff_t>(pick * d),
                distinct.begin() + static_cast<std::ptrdiff_t>((pick + 1) * d));
  }
  const Fixture fixture(std::move(data), d);
  const std::vector<float> query = draw_rows(Shape::Tied, 1, d, 5);
  const RankedList ranking = reference_search(fixture.plain(), query, 6000);
  const std::size_t head_end = 255;  // the last of the head a search for 10 looks at first
  std::vector<char> keep(6000, 0);
  std::size_t tied_before = 0;
  for (std::size_t k = head_end; k-- > 0 && tied_before < 6;) {
    if (ranking[k].score != ranking[head_end].score) break;
    keep[ranking[k].position] = 1;
    ++tied_before;
  }
  ASSERT_EQ(tied_before, 6u) << "the head must end inside a tie group";
  for (std::size_t k = head_end + 1; k < ranking.size(); ++k) {
    if (ranking[k].score < ranking[head_end].score && k % 2 == 0) keep[ranking[k].position] = 1;
  }
  const auto kept = [&](std::uint64_t p) { return keep[p] != 0; };
  expect_same(embedding_search_where(fixture.with_compact(), query, 10, kept),
              reference_filtered(fixture.plain(), query, 10, kept));
}

// A search on each SIMD target agrees with the plain scan on that target.
TEST(CompactSearchOnTargets, EveryTargetMatchesThePlainScan) {
  const Fixture fixture(draw_rows(Shape::Unit, 6000, 384, 9), 384);
  std::mt19937 rng(4);
  const std::vector<float> query = unit_row(rng, 384);
  vesk::simd_test::for_each_target([&] {
    expect_same(embedding_search(fixture.with_compact(), query, 10), reference_search(fixture.plain(), query, 10));
  });
}

// Appends and replacements bring the copy to what a fresh copy of the same
// rows holds; shrinking below the size that pays drops it.
TEST(CompactVectorsUpdate, EqualsAFreshCopyAfterAppendsAndReplacements) {
  const std::size_t d = 384;
  std::vector<float> data = draw_rows(Shape::Unit, 5000, d, 1);
  CompactVectors compact;
  compact.update({data, d}, {});
  ASSERT_TRUE(compact.covers({data, d}));

  const std::vector<float> more = draw_rows(Shape::Extreme, 300, d, 2);
  data.insert(data.end(), more.begin(), more.end());
  const std::vector<std::size_t> replaced{3, 4999, 17, 3};
  for (const std::size_t p : replaced) {
    const std::vector<float> row = draw_rows(Shape::NonFinite, 1, d, static_cast<unsigned>(p));
    std::copy(row.begin(), row.end(), data.begin() + static_cast<std::ptrdiff_t>(p * d));
  }
  compact.update({data, d}, replaced);

  CompactVectors fresh;
  fresh.assign({data, d});
  ASSERT_EQ(compact.count(), fresh.count());
  for (std::size_t r = 0; r < fresh.count(); ++r) {
    ASSERT_TRUE(std::equal(compact.codes(r), compact.codes(r) + d, fresh.codes(r))) << r;
    ASSERT_EQ(bits(compact.rows()[r].scale), bits(fresh.rows()[r].scale)) << r;
    ASSERT_EQ(bits(compact.rows()[r].error_norm), bits(fresh.rows()[r].error_norm)) << r;
    ASSERT_EQ(bits(compact.rows()[r].norm), bits(fresh.rows()[r].norm)) << r;
  }

  data.resize(100 * d);
  compact.update({data, d}, {});
  EXPECT_EQ(compact.count(), 0u);
}

// A copy that no longer matches the rows' shape is ignored, not misread.
TEST(CompactSearchGuard, StaleCopyIsNotUsed) {
  Fixture fixture(draw_rows(Shape::Unit, 6000, 384, 3), 384);
  std::vector<float> fewer(fixture.data.begin(), fixture.data.begin() + 5000 * 384);
  std::mt19937 rng(6);
  const std::vector<float> query = unit_row(rng, 384);
  const VectorView stale{fewer, 384, &fixture.compact};
  expect_same(embedding_search(stale, query, 10), reference_search({fewer, 384}, query, 10));
}

}  // namespace
}  // namespace vesk::hybridsearch
