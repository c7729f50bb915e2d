#pragma once
// JSON forms of the records. Readers take one JSON text and return the record
// or the reader's failure text (with its " at line {} column {}" suffix).

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "models/records.hpp"
#include "models/serialized_index.hpp"
#include "utils/result.hpp"

namespace vesk::models {

Result<IndexInfo, std::string> read_index_info(std::string_view json);
Result<std::vector<IndexInfo>, std::string> read_index_info_list(std::string_view json);
Result<std::vector<DocumentInfo>, std::string> read_document_list(std::string_view json);
Result<SerializedIndex, std::string> read_serialized_index(std::string_view json);
Result<SerializedIndexMeta, std::string> read_serialized_index_meta(std::string_view json);

// {"docIds": [...]} when ids are given, {} otherwise.
nlohmann::json to_json(const GetDocumentsOptions& options);

// Compact JSON in declaration order. Each f32 component is written as the
// shortest text that reads back as the same float. Infinities are written as
// 1e39 / -1e39 (they read back as infinities); NaN cannot be stored and is
// written as null, which no reader accepts: refuse NaN before writing.
std::string write_serialized_index(const SerializedIndex& index);

}  // namespace vesk::models
