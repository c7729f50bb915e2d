/*
 * Describes the JSON keys of the index and document records for the generic reader, wraps that
 * reader in one function per record, and writes a SerializedIndex by hand. The writer sizes one
 * buffer from the summed bounds of the head, each embedding row with its separator, and the tail.
 * It fills that buffer in that order and then shrinks the string to what was written. Each writing
 * function relies on the caller having reserved its bound and returns the end of its output for
 * the next piece.
 */
#include "models/json_forms.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "json/writer.hpp"

namespace vesk::json {

using namespace vesk::models;

template <>
struct EnumNames<IndexStatus> {
  // Listed in the enum's declaration order, and they are the same texts that to_string in
  // records.cpp returns.
  static constexpr std::array<std::string_view, 4> names{"NotStarted", "Building", "Ready",
                                                         "Failed"};
};

template <>
struct RecordDescriptor<ModelRef> {
  static constexpr std::string_view name = "struct ModelRef";
  static constexpr std::array fields{
      field<&ModelRef::id>("id"),
      field<&ModelRef::version>("version"),
  };
};

template <>
struct RecordDescriptor<IndexInfo> {
  static constexpr std::string_view name = "struct IndexInfo";
  // Keys are camelCase where the member names use underscores, so doc_count is read from
  // "docCount".
  static constexpr std::array fields{
      field<&IndexInfo::id>("id"),
      field<&IndexInfo::name>("name"),
      field<&IndexInfo::version>("version"),
      field<&IndexInfo::status>("status"),
      field<&IndexInfo::doc_count>("docCount"),
      field<&IndexInfo::created_at>("createdAt"),
      field<&IndexInfo::updated_at>("updatedAt"),
      field<&IndexInfo::model>("model"),
  };
};

template <>
struct RecordDescriptor<DocumentInfo> {
  static constexpr std::string_view name = "struct DocumentInfo";
  static constexpr std::array fields{
      field<&DocumentInfo::id>("id"),
      field<&DocumentInfo::text>("text"),
      field<&DocumentInfo::metadata>("metadata"),
      field<&DocumentInfo::embedding>("embedding"),
  };
};

template <>
struct RecordDescriptor<SerializedIndex> {
  static constexpr std::string_view name = "struct SerializedIndex";
  static constexpr std::array fields{
      field<&SerializedIndex::name>("name"),
      field<&SerializedIndex::version>("version"),
      field<&SerializedIndex::model>("model"),
      field<&SerializedIndex::dimension>("dimension"),
      field<&SerializedIndex::embeddings>("embeddings"),
      field<&SerializedIndex::doc_ids>("docIds"),
  };
};

template <>
struct RecordDescriptor<SerializedIndexMeta> {
  static constexpr std::string_view name = "struct SerializedIndexMeta";
  // The same keys as SerializedIndex, without "embeddings".
  static constexpr std::array fields{
      field<&SerializedIndexMeta::name>("name"),
      field<&SerializedIndexMeta::version>("version"),
      field<&SerializedIndexMeta::model>("model"),
      field<&SerializedIndexMeta::dimension>("dimension"),
      field<&SerializedIndexMeta::doc_ids>("docIds"),
  };
};

}  // namespace vesk::json

namespace vesk::models {

Result<IndexInfo, std::string> read_index_info(std::string_view json) {
  return json::read_json<IndexInfo>(json);
}

Result<std::vector<IndexInfo>, std::string> read_index_info_list(std::string_view json) {
  return json::read_json<std::vector<IndexInfo>>(json);
}

Result<std::vector<DocumentInfo>, std::string> read_document_list(std::string_view json) {
  return json::read_json<std::vector<DocumentInfo>>(json);
}

Result<SerializedIndex, std::string> read_serialized_index(std::string_view json) {
  return json::read_json<SerializedIndex>(json);
}

Result<SerializedIndexMeta, std::string> read_serialized_index_meta(std::string_view json) {
  return json::read_json<SerializedIndexMeta>(json);
}

nlohmann::json to_json(const GetDocumentsOptions& options) {
  auto out = nlohmann::json::object();
  // A present but empty id list still writes "docIds":[], which differs from an absent one.
  if (options.doc_ids) out["docIds"] = *options.doc_ids;
  return out;
}

// The view's string_views and spans point into index, so it is valid only while index lives
// unchanged.
SerializedIndexView view_of(const SerializedIndex& index) {
  return {index.name, index.version, index.model.id, index.model.version,
          index.dimension, index.embeddings, index.doc_ids};
}

namespace {

// There is no size check, so the caller's bound must already cover text.
char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

constexpr std::string_view kName = "{\"name\":";
constexpr std::string_view kVersion = ",\"version\":";
constexpr std::string_view kModelId = ",\"model\":{\"id\":";
// Closes the model object opened by kModelId before the dimension key.
constexpr std::string_view kDimension = "},\"dimension\":";
constexpr std::string_view kEmbeddings = ",\"embeddings\":[";
constexpr std::string_view kDocIds = "],\"docIds\":[";
constexpr std::string_view kEnd = "]}";
// The decimal form of the largest uint64 has 20 digits.
constexpr std::size_t kU64Digits = 20;

}  // namespace

std::size_t serialized_index_head_bound(const SerializedIndexView& index) {
  // kVersion is counted twice because it is written twice: once for the index version and once
  // inside the model object for the model version.
  return kName.size() + json::string_bound(index.name) + kVersion.size() +
         json::string_bound(index.version) + kModelId.size() + json::string_bound(index.model_id) +
         kVersion.size() + json::string_bound(index.model_version) + kDimension.size() + kU64Digits +
         kEmbeddings.size();
}

char* write_serialized_index_head(const SerializedIndexView& index, char* out) {
  out = json::write_string(put(out, kName), index.name);
  out = json::write_string(put(out, kVersion), index.version);
  out = json::write_string(put(out, kModelId), index.model_id);
  out = json::write_string(put(out, kVersion), index.model_version);
  out = put(out, kDimension);
  // to_chars cannot fail here because 20 chars fit any uint64, and .ptr is the end of the digits.
  out = std::to_chars(out, out + kU64Digits, index.dimension).ptr;
  return put(out, kEmbeddings);
}

char* write_embedding_row(std::span<const float> row, char* out) {
  // Ties the header's constant to the writer's own, so embedding_row_bound stays in step with
  // write_f32. A row of 3 floats gets 2 + 3 x 16 = 50 bytes.
  static_assert(json_f32_room == json::kF32Room);
  *out++ = '[';
  for (std::size_t j = 0; j < row.size(); ++j) {
    if (j > 0) *out++ = ',';
    out = json::write_f32(out, row[j]);
  }
  *out++ = ']';
  return out;
}

std::size_t serialized_index_tail_bound(const SerializedIndexView& index) {
  std::size_t bound = kDocIds.size() + kEnd.size();
  // Each id is counted with one separator, one more than the n - 1 commas actually written, which
  // keeps this an upper bound.
  for (const auto& id : index.doc_ids) bound += 1 + json::string_bound(id);
  return bound;
}

char* write_serialized_index_tail(const SerializedIndexView& index, char* out) {
  out = put(out, kDocIds);
  for (std::size_t i = 0; i < index.doc_ids.size(); ++i) {
    if (i > 0) *out++ = ',';
    out = json::write_string(out, index.doc_ids[i]);
  }
  return put(out, kEnd);
}

std::string write_serialized_index(const SerializedIndex& index) {
  const SerializedIndexView view = view_of(index);
  std::size_t bound = serialized_index_head_bound(view) + serialized_index_tail_bound(view);
  // The 1 per row is its separating comma, so two rows of 3 floats add 2 x (1 + 50) = 102.
  for (const auto& row : index.embeddings) bound += 1 + embedding_row_bound(row.size());
  // One allocation sized to the bound. The zero fill is overwritten up to end, and the resize
  // drops the rest.
  std::string out(bound, '\0');
  char* end = write_serialized_index_head(view, out.data());
  for (std::size_t i = 0; i < index.embeddings.size(); ++i) {
    if (i > 0) *end++ = ',';
    end = write_embedding_row(index.embeddings[i], end);
  }
  end = write_serialized_index_tail(view, end);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

}  // namespace vesk::models
