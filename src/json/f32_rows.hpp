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

// Reads the array at the start of `text` when it is written compactly: no
// white space, every number one that fast_f32 takes, each followed by ',' or
// ']'. Anything else gives nothing, and the caller reads the array the
// general way, which then gives the same rows or the failure. The values are
// those that the general reader gives.
std::optional<F32Rows> read_compact_f32_rows(std::string_view text);

}  // namespace vesk::json
