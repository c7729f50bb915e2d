#include "models/json_forms.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "json/writer.hpp"

namespace vesk::json {

using namespace vesk::models;

template <>
struct EnumNames<IndexStatus> {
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
  if (options.doc_ids) out["docIds"] = *options.doc_ids;
  return out;
}

std::string write_serialized_index(const SerializedIndex& index) {
  std::string out = "{\"name\":";
  json::append_string(out, index.name);
  out += ",\"version\":";
  json::append_string(out, index.version);
  out += ",\"model\":{\"id\":";
  json::append_string(out, index.model.id);
  out += ",\"version\":";
  json::append_string(out, index.model.version);
  out += "},\"dimension\":";
  out += std::to_string(index.dimension);
  out += ",\"embeddings\":[";
  for (std::size_t i = 0; i < index.embeddings.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    const auto& vector = index.embeddings[i];
    for (std::size_t j = 0; j < vector.size(); ++j) {
      if (j > 0) out += ',';
      json::append_f32(out, vector[j]);
    }
    out += ']';
  }
  out += "],\"docIds\":[";
  for (std::size_t i = 0; i < index.doc_ids.size(); ++i) {
    if (i > 0) out += ',';
    json::append_string(out, index.doc_ids[i]);
  }
  out += "]}";
  return out;
}

}  // namespace vesk::models
