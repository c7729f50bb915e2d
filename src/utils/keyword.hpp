#pragma once
// The keyword text a document contributes to the keyword index.

#include <optional>
#include <string>
#include <string_view>

#include "models/records.hpp"

namespace vesk::keyword {

// Trimmed text and metadata text joined by one space; either may be missing.
std::string collect_document_text(const models::DocumentInfo& document);

// "key value" parts of the map (each side trimmed) joined by single spaces.
std::string metadata_to_string(const std::optional<models::Metadata>& metadata);

}  // namespace vesk::keyword
