/*
 * Reads a version-2 .vesk binary into a SerializedIndex. The 20-byte header supplies the dimension
 * at offset 12 and the metadata JSON length at offset 16; the metadata JSON gives name, version,
 * model and document ids; a block of one dimension-wide little-endian f32 vector per id follows.
 * The document count comes from the ids, and bytes past the last vector are not read.
 */
#include "manage/helpers.hpp"

#include <bit>
#include <cstring>

#include "models/json_forms.hpp"

namespace vesk::manage::helpers {
namespace {

constexpr std::size_t kHeaderV2 = 20;

}  // namespace

Result<models::SerializedIndex, binary::BinaryError> deserialize_v2(std::string_view bytes) {
  // Fewer than 20 bytes is too_short; any shortfall past the header is truncated.
  if (bytes.size() < kHeaderV2) return err(binary::BinaryError::too_short());
  // Widened from u32, so kHeaderV2 + meta_length below cannot overflow.
  const std::uint64_t meta_length = binary::le::read_u32(bytes, 16);
  if (bytes.size() < kHeaderV2 + meta_length) return err(binary::BinaryError::truncated());
  const std::uint64_t dimension = binary::le::read_u32(bytes, 12);

  auto meta =
      models::read_serialized_index_meta(binary::JsonPart(bytes.substr(kHeaderV2, meta_length)).text());
  if (!meta) return err(binary::BinaryError::json(std::move(meta).error()));

  // The number of vectors read is the number of ids in the metadata.
  const std::size_t count = meta->doc_ids.size();
  const std::uint64_t block_start = kHeaderV2 + meta_length;
  // With dimension 3, 2 ids and 40 bytes of metadata the block starts at 60 with 12 bytes per
  // vector, so 84 bytes are needed and an 80-byte input gives (80 - 60) / 12 = 1 < 2, truncated.
  const std::uint64_t vector_bytes = 4 * dimension;  // below 2^34
  // block_start + vector_bytes * count <= size, without overflow.
  if (dimension != 0 && count != 0 && (bytes.size() - block_start) / vector_bytes < count)
    return err(binary::BinaryError::truncated());

  models::SerializedIndex index;
  index.name = std::move(meta->name);
  index.version = std::move(meta->version);
  index.model = std::move(meta->model);
  index.dimension = dimension;
  index.doc_ids = std::move(meta->doc_ids);
  index.embeddings.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const char* start = bytes.data() + block_start + i * vector_bytes;
    // Each vector is sized to the dimension, so with dimension 0 every id gets an empty vector and
    // no bytes are read.
    auto& vector = index.embeddings.emplace_back(dimension);
    if (dimension == 0) continue;
    if constexpr (std::endian::native == std::endian::little) {
      // On a little-endian host the stored bytes already are the floats' layout.
      std::memcpy(vector.data(), start, vector_bytes);
    } else {
      // Elsewhere each component is read as little-endian f32 at its own offset.
      for (std::size_t j = 0; j < dimension; ++j)
        vector[j] = binary::le::read_f32(bytes, block_start + i * vector_bytes + 4 * j);
    }
  }
  return index;
}

}  // namespace vesk::manage::helpers
