// The document array written in pieces on the pool against the same objects
// written one after the other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/document_writer.hpp"
#include "manage/document_array.hpp"

namespace vesk::manage {
namespace {

using models::DocumentInfo;

// Builds `count` documents whose ids and texts follow the index. Every third one carries metadata
// and every even one an embedding, so index 0 has both, 1 has neither, 2 has only an embedding and
// 3 has only metadata. The texts contain quotes, so string escaping is part of the comparison.
std::vector<DocumentInfo> documents(std::size_t count) {
  std::vector<DocumentInfo> docs;
  for (std::size_t i = 0; i < count; ++i) {
    DocumentInfo doc{"d" + std::to_string(i), "text \"" + std::to_string(i) + "\"", std::nullopt, std::nullopt};
    if (i % 3 == 0) doc.metadata = models::Metadata{{"n", std::to_string(i)}, {"M", "x"}};
    if (i % 2 == 0) doc.embedding = std::vector<float>{0.1f * static_cast<float>(i), -1.0f};
    docs.push_back(std::move(doc));
  }
  return docs;
}

// Reference output. It writes each object with append_document_object between brackets and commas.
// An embedding is passed only when embeddings are asked for and the document has one; otherwise
// the absent field is omitted.
std::string one_by_one(const std::vector<DocumentInfo>& docs, bool embeddings) {
  std::string out = "[";
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) out += ',';
    std::optional<std::span<const float>> components;
    if (embeddings && docs[i].embedding) components = std::span<const float>(*docs[i].embedding);
    json::append_document_object(out, docs[i].id, docs[i].text, docs[i].metadata ? &*docs[i].metadata : nullptr,
                                 components, json::AbsentField::Omitted);
  }
  return out + "]";
}

class DocumentArrayPieces : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DocumentArrayPieces, SameBytesAsOneObjectAfterAnother) {
  const auto docs = documents(GetParam());
  // Both embedding modes are checked against the reference, which gets components only for
  // Written.
  for (const auto member : {EmbeddingMember::Written, EmbeddingMember::Left}) {
    const DocumentArray array(docs, member);
    std::string out = "prefix";
    array.append_to(out);
    const std::string expected = one_by_one(docs, member == EmbeddingMember::Written);
    EXPECT_EQ(out, "prefix" + expected);
    // size() must equal the number of bytes append_to adds, not the number of documents.
    EXPECT_EQ(array.size(), expected.size());
    // The copy that frees each piece as it goes writes the same bytes.
    DocumentArray consumed(docs, member);
    std::string moved = "prefix";
    // The rvalue overload of append_to is checked on its own object, since it consumes that
    // object.
    std::move(consumed).append_to(moved);
    EXPECT_EQ(moved, "prefix" + expected);
  }
}

// The counts include zero and one, and 255, 256 and 257 on either side of one boundary, so empty
// arrays and counts at and around it are compared.
INSTANTIATE_TEST_SUITE_P(Manage, DocumentArrayPieces, ::testing::Values(0, 1, 255, 256, 257, 1000));

}  // namespace
}  // namespace vesk::manage
