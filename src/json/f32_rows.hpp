#pragma once
// Large arrays of f32 rows (the embeddings of an index) read on the pool.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace vesk::json {

struct F32Rows {
  std::vector<std::vector<float>> rows;
  std::size_t used = 0;  // bytes of the array, brackets included
};

// Bytes of the text that one task reads.
inline constexpr std::size_t kRowsPieceBytes = std::size_t{4} << 20;

// Reads the array at the start of `text` when it is written compactly: no
// white space, every number one that fast_f32 takes, each followed by ',' or
// ']'. Anything else gives nothing, and the caller reads the array the
// general way, which then gives the same rows or the failure. The values are
// those that the general reader gives, whatever the size of the pieces (at
// least 1; tests take small ones to read small texts in many pieces).
std::optional<F32Rows> read_compact_f32_rows(std::string_view text, std::size_t piece_bytes = kRowsPieceBytes);

}  // namespace vesk::json
