// Writing a version-1 .vesk binary: the JSON goes straight into storage sized
// for the largest possible result, the embeddings are formatted on the pool
// in waves of row chunks, and the JSON part is scrambled in place.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "models/json_forms.hpp"
#include "parallel/pool.hpp"
#include "utils/binary.hpp"
#include "utils/vector.hpp"

namespace vesk::binary {

namespace {

constexpr std::size_t kHeaderV1 = 12;
// Below this many components the rows are formatted on the calling thread.
constexpr std::size_t kParallelComponents = std::size_t{1} << 18;
// Components per chunk and chunks per wave: a wave's buffers take about
// kChunkComponents * kChunksPerWave * 16 bytes, whatever the index size.
constexpr std::size_t kChunkComponents = std::size_t{1} << 15;
constexpr std::size_t kChunksPerWave = 64;

using Rows = std::span<const std::vector<float>>;

// The refusal of the first row that holds a NaN, if any.
std::optional<std::string> nan_refusal(Rows rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto j = vector::first_nan(rows[i]))
      return "cannot serialize index: embedding " + std::to_string(i) + " component " + std::to_string(*j) +
             " is NaN, which the format cannot store";
  }
  return std::nullopt;
}

std::size_t rows_bound(Rows rows) {
  std::size_t bound = 0;
  for (const auto& row : rows) bound += 1 + models::embedding_row_bound(row.size());
  return bound;
}

// Rows [begin, end), each preceded by a comma unless it is row 0.
char* write_rows(Rows rows, std::size_t begin, std::size_t end, char* out) {
  for (std::size_t i = begin; i < end; ++i) {
    if (i > 0) *out++ = ',';
    out = models::write_embedding_row(rows[i], out);
  }
  return out;
}

char* write_rows_parallel(Rows rows, char* out) {
  // Chunk boundaries: about kChunkComponents components each.
  std::vector<std::size_t> starts{0};
  std::size_t components = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    components += rows[i].size() + 1;
    if (components >= kChunkComponents) {
      starts.push_back(i + 1);
      components = 0;
    }
  }
  if (starts.back() != rows.size()) starts.push_back(rows.size());
  const std::size_t chunks = starts.size() - 1;

  std::vector<std::unique_ptr<char[]>> buffers(kChunksPerWave);
  std::vector<std::size_t> capacity(kChunksPerWave, 0);
  std::vector<std::size_t> length(kChunksPerWave, 0);
  std::vector<char*> target(kChunksPerWave, nullptr);
  for (std::size_t wave = 0; wave < chunks; wave += kChunksPerWave) {
    const std::size_t count = std::min(kChunksPerWave, chunks - wave);
    parallel::parallel_for(count, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) {
        const std::size_t first = starts[wave + c];
        const std::size_t last = starts[wave + c + 1];
        const std::size_t bound = rows_bound(rows.subspan(first, last - first));
        if (capacity[c] < bound) {
          buffers[c] = std::make_unique_for_overwrite<char[]>(bound);
          capacity[c] = bound;
        }
        length[c] = static_cast<std::size_t>(write_rows(rows, first, last, buffers[c].get()) - buffers[c].get());
      }
    });
    for (std::size_t c = 0; c < count; ++c) {
      target[c] = out;
      out += length[c];
    }
    parallel::parallel_for(count, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) std::memcpy(target[c], buffers[c].get(), length[c]);
    });
  }
  return out;
}

void put_u32(char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

Result<std::size_t, std::string> write_binary(const models::SerializedIndexView& index,
                                              const Storage& storage) {
  if (auto refusal = nan_refusal(index.embeddings)) return err(std::move(*refusal));

  const std::size_t bound = kHeaderV1 + models::serialized_index_head_bound(index) +
                            rows_bound(index.embeddings) + models::serialized_index_tail_bound(index);
  char* const out = storage(bound);
  if (out == nullptr) return err(std::string(kNoStorage));

  char* const json = out + kHeaderV1;
  char* end = models::write_serialized_index_head(index, json);
  std::size_t components = 0;
  for (const auto& row : index.embeddings) components += row.size();
  end = components < kParallelComponents ? write_rows(index.embeddings, 0, index.embeddings.size(), end)
                                         : write_rows_parallel(index.embeddings, end);
  end = models::write_serialized_index_tail(index, end);

  const auto length = static_cast<std::size_t>(end - json);
  if (length > std::numeric_limits<std::uint32_t>::max())
    return err("cannot serialize index: its JSON part of " + std::to_string(length) +
               " bytes exceeds the format's limit of 4294967295 bytes");
  scramble_part({json, length}, json);
  std::memcpy(out, kMagic.data(), kMagic.size());
  put_u32(out + 4, 1);
  put_u32(out + 8, static_cast<std::uint32_t>(length));
  return kHeaderV1 + length;
}

Result<std::string, std::string> serialize_to_binary(const models::SerializedIndex& index) {
  std::unique_ptr<char[]> buffer;
  auto written = write_binary(models::view_of(index), [&](std::size_t capacity) {
    buffer = std::make_unique_for_overwrite<char[]>(capacity);
    return buffer.get();
  });
  if (!written) return err(std::move(written).error());
  return std::string(buffer.get(), *written);
}

}  // namespace vesk::binary
