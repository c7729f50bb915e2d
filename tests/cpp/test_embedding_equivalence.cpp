// The fast scoring and selection paths against the plain ones they replace:
// every score bit and every position must come out the same.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "embedding_reference.hpp"
#include "hybridsearch/embeddingsearch.hpp"
#include "simd_targets.hpp"
#include "utils/vector.hpp"

namespace vesk::hybridsearch {
namespace {

struct Matrix {
  std::vector<float> data;
  std::size_t dimension;
  VectorView view() const { return {data, dimension}; }
};

// Values from a small set make equal scores common, so the order of ties is
// exercised; `specials` adds signed zeros, infinities and subnormals. The
// infinities give NaN products and sums, all of them the platform's default
// NaN. NaN inputs have their own test (NanScoresCarryDotProductsSign).
std::vector<float> draw(std::mt19937& rng, std::size_t n, bool coarse, bool specials) {
  std::uniform_real_distribution<float> fine(-2.0f, 2.0f);
  std::uniform_int_distribution<int> step(-2, 2);
  std::uniform_int_distribution<int> pick(0, 99);
  const float table[] = {-0.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::denorm_min(),
                         1e30f, -1e-30f};
  std::vector<float> out(n);
  for (auto& x : out) {
    x = coarse ? static_cast<float>(step(rng)) * 0.5f : fine(rng);
    if (specials && pick(rng) == 0) x = table[static_cast<std::size_t>(pick(rng)) % std::size(table)];
  }
  return out;
}

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

using vesk::simd_test::for_each_target;

struct RowsCase {
  std::size_t dimension;
  std::size_t rows;
  bool specials;
};

class DotRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(DotRows, EveryRowEqualsDotProductBitForBit) {
  const auto [dimension, rows, specials] = GetParam();
  std::mt19937 rng(static_cast<unsigned>(dimension * 131 + rows));
  const auto matrix = draw(rng, dimension * rows, false, specials);
  const auto query = draw(rng, dimension, false, specials);
  // Captured by name: clang before 16 cannot capture structured bindings.
  for_each_target([&, dimension = dimension, rows = rows] {
    std::vector<float> out(rows, 123.0f);
    vector::dot_rows(vector::WideQuery(query), matrix, out);
    for (std::size_t r = 0; r < rows; ++r) {
      const float expected =
          vector::dot_product(query, std::span<const float>(matrix).subspan(r * dimension, dimension));
      ASSERT_EQ(bits(out[r]), bits(expected)) << "row " << r;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Shapes, DotRows,
                         ::testing::Values(RowsCase{0, 3, false}, RowsCase{1, 9, false}, RowsCase{3, 5, true},
                                           RowsCase{7, 4, false}, RowsCase{8, 8, true}, RowsCase{15, 7, false},
                                           RowsCase{16, 6, false}, RowsCase{17, 9, true}, RowsCase{33, 11, false},
                                           RowsCase{384, 13, true}, RowsCase{385, 5, false},
                                           RowsCase{1000, 6, true}, RowsCase{384, 0, false}));

// A NaN score ranks by its sign (a clear sign bit above every number, a set
// one below), so NaN rows must carry dot_product's NaN, sign included: NaNs
// of both signs in the input, infinities of both signs whose sums give the
// platform's default NaN, every row length from one lane to several blocks.
TEST(DotRowsNan, NanScoresCarryDotProductsSign) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {inf, -inf, nan, -nan, 0.0f, 1.0f, -1.0f, 0.5f};
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> pick(0, 31);
  for_each_target([&] {
    for (int round = 0; round < 400; ++round) {
      const std::size_t dimension = 1 + static_cast<std::size_t>(round % 40);
      const std::size_t rows = 1 + static_cast<std::size_t>(round % 9);
      auto value = [&] {
        const int p = pick(rng);
        return p < 8 ? values[p] : static_cast<float>(p - 20) / 8.0f;
      };
      std::vector<float> query(dimension);
      std::vector<float> matrix(dimension * rows);
      for (float& x : query) x = value();
      for (float& x : matrix) x = value();
      std::vector<float> out(rows);
      vector::dot_rows(vector::WideQuery(query), matrix, out);
      for (std::size_t r = 0; r < rows; ++r) {
        const float expected =
            vector::dot_product(query, std::span<const float>(matrix).subspan(r * dimension, dimension));
        ASSERT_EQ(bits(out[r]), bits(expected)) << "round " << round << " row " << r;
      }
    }
  });
}

using testing_reference::expect_same;
using testing_reference::reference_filtered;
using testing_reference::reference_search;

struct SearchCase {
  std::size_t count;
  std::size_t dimension;
  bool coarse;  // many equal scores
  bool specials;
};

class SearchEquivalence : public ::testing::TestWithParam<SearchCase> {
 protected:
  void SetUp() override {
    const auto [count, dimension, coarse, specials] = GetParam();
    std::mt19937 rng(static_cast<unsigned>(count + dimension));
    matrix = {draw(rng, count * dimension, coarse, specials), dimension};
    query = draw(rng, dimension, coarse, false);
  }
  std::vector<std::uint64_t> limits() const {
    const std::uint64_t n = GetParam().count;
    return {0, 1, 3, 10, 64, n / 4 - 1, n / 4, n / 2, n - 1, n, n + 1, std::numeric_limits<std::uint64_t>::max()};
  }
  Matrix matrix;
  std::vector<float> query;
};

TEST_P(SearchEquivalence, TopLimitEqualsFullRankingHead) {
  for (const std::uint64_t limit : limits()) {
    SCOPED_TRACE(limit);
    expect_same(embedding_search(matrix.view(), query, limit), reference_search(matrix.view(), query, limit));
  }
}

TEST_P(SearchEquivalence, FilteredEqualsWalkingTheFullRanking) {
  const std::size_t n = GetParam().count;
  std::mt19937 rng(3);
  std::vector<char> rare(n), common(n);
  for (std::size_t i = 0; i < n; ++i) {
    rare[i] = rng() % 200 == 0;
    common[i] = rng() % 3 != 0;
  }
  // The head of the unfiltered ranking, so a filter that rejects exactly it
  // must look past it.
  const RankedList best = reference_search(matrix.view(), query, n);
  std::vector<char> not_best(n, 1);
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 2000); ++i) not_best[best[i].position] = 0;

  const std::vector<std::pair<const char*, std::function<bool(std::uint64_t)>>> filters{
      {"all", [](std::uint64_t) { return true; }},
      {"none", [](std::uint64_t) { return false; }},
      {"every third", [](std::uint64_t p) { return p % 3 == 1; }},
      {"rare", [&](std::uint64_t p) { return rare[p] != 0; }},
      {"common", [&](std::uint64_t p) { return common[p] != 0; }},
      {"not the best", [&](std::uint64_t p) { return not_best[p] != 0; }},
  };
  for (const auto& [name, keep] : filters) {
    for (const std::uint64_t limit : limits()) {
      SCOPED_TRACE(std::string(name) + " limit " + std::to_string(limit));
      expect_same(embedding_search_where(matrix.view(), query, limit, keep),
                  reference_filtered(matrix.view(), query, limit, keep));
    }
  }
}

// 5000 x 384 and 20000 x 8 lie above the parallel threshold, the others below.
INSTANTIATE_TEST_SUITE_P(Sizes, SearchEquivalence,
                         ::testing::Values(SearchCase{1, 4, false, false}, SearchCase{7, 3, true, false},
                                           SearchCase{300, 16, true, true}, SearchCase{1000, 33, false, true},
                                           SearchCase{5000, 384, false, true}, SearchCase{5000, 384, true, false},
                                           SearchCase{20000, 8, true, false}, SearchCase{20000, 8, false, true}));

TEST(SearchEquivalenceOnTargets, EveryTargetMatchesItsOwnReference) {
  std::mt19937 rng(17);
  const Matrix matrix{draw(rng, 6000 * 100, false, true), 100};
  const auto query = draw(rng, 100, false, false);
  for_each_target([&] {
    expect_same(embedding_search(matrix.view(), query, 25), reference_search(matrix.view(), query, 25));
  });
}

}  // namespace
}  // namespace vesk::hybridsearch
