/*
 * Tests the model identifiers: the strict and lenient parsing of model names, the id text and
 * preset dimension for each model, and that DocumentInfo::clone copies deeply. Strict parsing
 * accepts only an exact id. Lenient parsing maps anything else to Custom.
 */
#include <gtest/gtest.h>

#include "models/records.hpp"

namespace vesk::models {
namespace {

// The input text, the strict result (nullopt when refused), and the lenient result.
struct ModelCase {
  const char* text;
  std::optional<VeskModel> strict;
  VeskModel lenient;
};

class ModelIdentifiers : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelIdentifiers, StrictAndLenientReadings) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_model_strict(c.text), c.strict);
  EXPECT_EQ(parse_model_lenient(c.text), c.lenient);
}

// Matching is exact. A capital letter, a leading or trailing space, or an empty string is refused
// by strict parsing, and lenient parsing reads them all as Custom.
INSTANTIATE_TEST_SUITE_P(
    Records, ModelIdentifiers,
    ::testing::Values(ModelCase{"vesk-compact", VeskModel::Compact, VeskModel::Compact},
                      ModelCase{"vesk-standard", VeskModel::Standard, VeskModel::Standard},
                      ModelCase{"custom", VeskModel::Custom, VeskModel::Custom},
                      ModelCase{"Custom", std::nullopt, VeskModel::Custom},
                      ModelCase{" custom", std::nullopt, VeskModel::Custom},
                      ModelCase{"vesk-compact ", std::nullopt, VeskModel::Custom},
                      ModelCase{"", std::nullopt, VeskModel::Custom}));

TEST(Records, ModelIdentifierAndPresetDimension) {
  EXPECT_EQ(model_id(VeskModel::Compact), "vesk-compact");
  EXPECT_EQ(model_id(VeskModel::Standard), "vesk-standard");
  EXPECT_EQ(model_id(VeskModel::Custom), "custom");
  EXPECT_EQ(preset_dimension(VeskModel::Compact), 384u);
  EXPECT_EQ(preset_dimension(VeskModel::Standard), 512u);
  // Custom has no preset dimension, so nullopt is returned rather than a number.
  EXPECT_EQ(preset_dimension(VeskModel::Custom), std::nullopt);
}

// The copy's metadata and embedding are changed after cloning. The original still holding "v" and
// two floats shows that neither container is shared.
TEST(Records, CloneIsDeep) {
  DocumentInfo original{"a", "text", Metadata{{"k", "v"}}, Embedding{1.0f, 2.0f}};
  DocumentInfo copy = original.clone();
  copy.metadata->at("k") = "changed";
  copy.embedding->push_back(3.0f);
  EXPECT_EQ(original.metadata->at("k"), "v");
  EXPECT_EQ(original.embedding->size(), 2u);
}

}  // namespace
}  // namespace vesk::models
