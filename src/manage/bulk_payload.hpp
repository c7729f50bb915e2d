#pragma once
// The bulk payload of index creation, read only by the service:
//
//   offset 0   "VESK"
//          4   version 1                     (u32 little-endian, as all below)
//          8   document count
//         12   dimension (0 when no document has an embedding)
//         16   JSON length J
//         20   J bytes: compact JSON array of the documents, each object
//              {"id","metadata"?,"text"} with keys in byte order, no embedding
//     20 + J   the embeddings as raw little-endian f32, document after document
//
// Nothing follows the vector block.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cloud/error.hpp"
#include "models/records.hpp"
#include "utils/result.hpp"

namespace vesk::manage::helpers {

inline constexpr std::uint32_t kBulkPayloadVersion = 1;
inline constexpr std::size_t kBulkHeaderBytes = 20;

// The embedding length shared by all documents: all or none must have an
// embedding (an empty one counts), all of the first one's length. Without
// embeddings the dimension is 0, unless the model is exactly "custom".
// Failures are ValidationErrors.
Result<std::uint64_t, cloud::CloudError> resolve_embedding_dimension(std::span<const models::DocumentInfo> docs,
                                                                     std::string_view model_id);

// The header's fields are 32 bits wide: a larger document count, dimension
// or JSON length has no representation and is refused as a ValidationError.
Status<cloud::CloudError> check_header_fields(std::uint64_t doc_count, std::uint64_t dimension,
                                              std::uint64_t json_length);

// The payload of documents whose embeddings resolve_embedding_dimension has
// accepted with `dimension`; fails only as check_header_fields does.
Result<std::string, cloud::CloudError> serialize_bulk_payload(std::span<const models::DocumentInfo> docs,
                                                              std::uint64_t dimension);

}  // namespace vesk::manage::helpers
