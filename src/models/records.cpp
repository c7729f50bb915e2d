/*
 * Converts the index status and model enumerations to and from their text forms, and gives each
 * preset model its vector dimension. model_id and parse_model_strict are inverses on the three
 * ids.
 */
#include "models/records.hpp"

namespace vesk::models {

std::string_view to_string(IndexStatus status) {
  switch (status) {
    case IndexStatus::NotStarted: return "NotStarted";
    case IndexStatus::Building: return "Building";
    case IndexStatus::Ready: return "Ready";
    case IndexStatus::Failed: return "Failed";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

std::optional<VeskModel> parse_model_strict(std::string_view id) {
  if (id == "vesk-compact") return VeskModel::Compact;
  if (id == "vesk-standard") return VeskModel::Standard;
  if (id == "custom") return VeskModel::Custom;
  return std::nullopt;
}

VeskModel parse_model_lenient(std::string_view id) {
  auto model = parse_model_strict(id);
  return model ? *model : VeskModel::Custom;
}

std::string_view model_id(VeskModel model) {
  switch (model) {
    case VeskModel::Compact: return "vesk-compact";
    case VeskModel::Standard: return "vesk-standard";
    case VeskModel::Custom: return "custom";
  }
  return "";
}

std::optional<std::uint64_t> preset_dimension(VeskModel model) {
  switch (model) {
    case VeskModel::Compact: return 384;
    case VeskModel::Standard: return 512;
    // Custom has no preset, so the caller gets no value rather than a guessed size.
    case VeskModel::Custom: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vesk::models
