#pragma once
// A compact copy of a vector buffer: every row as int8 codes with a scale of
// its own, and upper bounds of the row's length and of what the rounding
// lost. Scanning it reads a quarter of the bytes of the float rows and still
// bounds every exact score from both sides (see compact_search.hpp).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hybridsearch/embeddingsearch.hpp"
#include "utils/huge_pages.hpp"

namespace vesk::hybridsearch {

// Longest rows a compact copy is kept for: the query codes shrink with the
// length so that an integer dot product fits in 32 bits.
inline constexpr std::size_t kMaxCompactDimension = 65536;

// An upper bound of sqrt(sum_of_squares), a sum of `terms` squares rounded
// in double.
double length_upper_bound(double sum_of_squares, std::size_t terms);
// The least float at or above `value`.
float float_upper_bound(double value);

struct CompactRow {
  float scale = 0.0f;       // row[i] is about scale * code[i]
  float error_norm = 0.0f;  // >= |row - scale * codes|; +inf for a row to score exactly always
  float norm = 0.0f;        // >= |row|

  bool exact_only() const { return !(error_norm <= 3.4e38f && norm <= 3.4e38f); }
};

// Codes and bounds of one row of x.size() floats into codes[0, x.size()).
CompactRow quantize_row(std::span<const float> x, std::int8_t* codes);

class CompactVectors {
 public:
  // Whether a copy of these rows pays for its memory: only a scan long enough
  // to run on the pool gains from reading less.
  static bool worth_keeping(VectorView vectors);

  // The copy of every row of `vectors`, or none when it would not pay.
  void assign(VectorView vectors);
  // In step again after an add: rows from count() on were appended and the
  // rows at `changed` (positions below count(), in any order) replaced. A
  // copy that would no longer pay is dropped; one that is missing is made.
  void update(VectorView vectors, std::span<const std::size_t> changed);
  void clear();

  // Whether this is the copy of exactly these rows' shape.
  bool covers(VectorView vectors) const {
    return count() > 0 && count() == vectors.count() && dimension_ == vectors.dimension;
  }
  std::size_t count() const { return rows_.size(); }
  std::size_t dimension() const { return dimension_; }
  const std::int8_t* codes(std::size_t row) const { return codes_.data() + row * dimension_; }
  std::span<const CompactRow> rows() const { return rows_; }

 private:
  void quantize(VectorView vectors, std::size_t begin, std::size_t end);

  std::vector<std::int8_t, utils::HugePageAllocator<std::int8_t>> codes_;
  std::vector<CompactRow> rows_;
  std::size_t dimension_ = 0;
};

}  // namespace vesk::hybridsearch
