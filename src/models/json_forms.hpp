#pragma once
// JSON forms of the records. Readers take one JSON text and return the record
// or the reader's failure text (with its " at line {} column {}" suffix).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "models/records.hpp"
#include "models/serialized_index.hpp"
#include "utils/result.hpp"

namespace vesk::models {

// Bytes a written f32 may need (json::kF32Room), also the comma after it.
inline constexpr std::size_t json_f32_room = 16;

Result<IndexInfo, std::string> read_index_info(std::string_view json);
Result<std::vector<IndexInfo>, std::string> read_index_info_list(std::string_view json);
Result<std::vector<DocumentInfo>, std::string> read_document_list(std::string_view json);
Result<SerializedIndex, std::string> read_serialized_index(std::string_view json);
Result<SerializedIndexMeta, std::string> read_serialized_index_meta(std::string_view json);

// {"docIds": [...]} when ids are given, {} otherwise.
nlohmann::json to_json(const GetDocumentsOptions& options);

// A SerializedIndex seen in place, for writers whose record lives elsewhere
// (the Python class keeps its own copy of the fields).
struct SerializedIndexView {
  std::string_view name;
  std::string_view version;
  std::string_view model_id;
  std::string_view model_version;
  std::uint64_t dimension = 0;
  std::span<const std::vector<float>> embeddings;
  std::span<const std::string> doc_ids;
};
SerializedIndexView view_of(const SerializedIndex& index);

// The JSON below in pieces, written into memory the caller provides, so that
// the embeddings can be formatted apart (and in parallel):
//   head: {"name":...,"dimension":N,"embeddings":[
//   rows: [c,c,...] joined by commas
//   tail: ],"docIds":[...]}
// Each piece writes at most its bound and returns the end of what it wrote.
std::size_t serialized_index_head_bound(const SerializedIndexView& index);
char* write_serialized_index_head(const SerializedIndexView& index, char* out);
constexpr std::size_t embedding_row_bound(std::size_t components) {
  return 2 + json_f32_room * components;
}
char* write_embedding_row(std::span<const float> row, char* out);
std::size_t serialized_index_tail_bound(const SerializedIndexView& index);
char* write_serialized_index_tail(const SerializedIndexView& index, char* out);

// Compact JSON in declaration order. Each f32 component is written as the
// shortest text that reads back as the same float. Infinities are written as
// 1e39 / -1e39 (they read back as infinities); NaN cannot be stored and is
// written as null, which no reader accepts: refuse NaN before writing.
std::string write_serialized_index(const SerializedIndex& index);

}  // namespace vesk::models
