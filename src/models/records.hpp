#pragma once
// The shared records: documents, query hits and results, index descriptions,
// the embedding-model enumeration and the options of adds and fetches.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::models {

using Metadata = std::unordered_map<std::string, std::string>;
using Embedding = std::vector<float>;

inline constexpr std::string_view kSdkVersion = "0.6.0";

struct DocumentInfo {
  std::string id;
  std::string text;
  std::optional<Metadata> metadata;
  std::optional<Embedding> embedding;

  DocumentInfo clone() const { return *this; }
  bool operator==(const DocumentInfo&) const = default;
};

struct QueryResultDocumentInfo {
  std::string id;
  std::string text;
  std::optional<Metadata> metadata;
  std::optional<Embedding> embedding;
  float score = 0.0f;

  bool operator==(const QueryResultDocumentInfo&) const = default;
};

struct SearchResult {
  std::vector<QueryResultDocumentInfo> docs;
  std::string query;
  std::optional<std::string> index_name;
  std::optional<std::uint64_t> time_taken_ms;
};

enum class IndexStatus { NotStarted, Building, Ready, Failed };

// The variant's name: its only text form.
std::string_view to_string(IndexStatus status);

struct ModelRef {
  std::string id;
  std::string version;

  bool operator==(const ModelRef&) const = default;
};

struct IndexInfo {
  std::string id;
  std::string name;
  std::string version;
  IndexStatus status = IndexStatus::NotStarted;
  std::uint64_t doc_count = 0;
  std::string created_at;
  std::string updated_at;
  ModelRef model;

  bool operator==(const IndexInfo&) const = default;
};

enum class VeskModel { Compact, Standard, Custom };

// Exact byte comparison against "vesk-compact", "vesk-standard", "custom".
std::optional<VeskModel> parse_model_strict(std::string_view id);
// Every text that is not "vesk-compact" or "vesk-standard" is Custom.
VeskModel parse_model_lenient(std::string_view id);
std::string_view model_id(VeskModel model);
std::optional<std::uint64_t> preset_dimension(VeskModel model);

struct GetDocumentsOptions {
  std::optional<std::vector<std::string>> doc_ids;
};

struct AddDocumentsOptions {
  std::optional<bool> upsert;
};

}  // namespace vesk::models
