#pragma once
// Metadata filters: a tree of field conditions joined by And / Or.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/records.hpp"

namespace vesk::models {

struct FilterCondition {
  enum class Kind { Eq, Ne, Gt, Gte, Lt, Lte, In, Nin, Near };

  Kind kind = Kind::Eq;
  std::string operand;                // every kind but In / Nin
  std::vector<std::string> operands;  // In / Nin

  static FilterCondition Eq(std::string operand);
  static FilterCondition Ne(std::string operand);
  static FilterCondition Gt(std::string operand);
  static FilterCondition Gte(std::string operand);
  static FilterCondition Lt(std::string operand);
  static FilterCondition Lte(std::string operand);
  static FilterCondition Near(std::string operand);
  static FilterCondition In(std::vector<std::string> operands);
  static FilterCondition Nin(std::vector<std::string> operands);

  bool matches(std::string_view value) const;
};

// Evaluation, copying and destruction recurse once per nesting level, so
// whoever builds a tree from outside input caps its depth.
struct MetadataFilter {
  enum class Kind { Field, And, Or };

  Kind kind = Kind::And;
  std::string field;                      // Field
  FilterCondition condition;              // Field
  std::vector<MetadataFilter> children;   // And / Or

  static MetadataFilter Field(std::string field, FilterCondition condition);
  static MetadataFilter And(std::vector<MetadataFilter> children);
  static MetadataFilter Or(std::vector<MetadataFilter> children);

  bool matches(const std::optional<Metadata>& metadata) const;
};

// The number rule shared by the ordering conditions and Near: the whole text
// must be a decimal number or inf/infinity/nan (any case), optionally signed.
std::optional<double> parse_filter_number(std::string_view text);

}  // namespace vesk::models
