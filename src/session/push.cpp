#include "session/push.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "cloud/client.hpp"
#include "json/document_writer.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "parallel/pool.hpp"

namespace vesk::json {

template <>
struct RecordDescriptor<session::PushIndexResponse> {
  static constexpr std::string_view name = "struct PushIndexResponse";
  static constexpr std::array fields{
      field<&session::PushIndexResponse::job_id>("jobId"),
      field<&session::PushIndexResponse::status>("status"),
  };
};

}  // namespace vesk::json

namespace vesk::session {
namespace {

// Records per piece of the "docs" array written on the pool: writing the
// numbers is most of the push's own work.
constexpr std::size_t kRecordsPerPiece = 256;

// Room for a record's object, so that a piece rarely grows: a component
// takes at most 24 bytes ("-1.2345678901234567e-45,"); texts are counted
// unescaped (a piece that needs more simply grows).
std::size_t record_room(const Record& record) {
  const models::DocumentInfo& document = record.document;
  std::size_t room = 64 + 24 * record.vector.size() + document.id.size() + document.text.size();
  if (document.metadata) {
    for (const auto& [key, value] : *document.metadata) room += 6 + key.size() + value.size();
  }
  return room;
}

void append_record(std::string& out, const Record& record) {
  const models::DocumentInfo& document = record.document;
  json::append_document_object(out, document.id, document.text,
                               document.metadata ? &*document.metadata : nullptr,
                               std::span<const float>(record.vector), json::AbsentField::Null);
}

// The document objects in the map's order, in pieces of consecutive records
// written side by side.
std::vector<std::string> write_documents(const RecordMap& records) {
  std::vector<const Record*> in_order;
  in_order.reserve(records.size());
  for (const auto& entry : records) in_order.push_back(&entry.second);
  const std::size_t pieces = (in_order.size() + kRecordsPerPiece - 1) / kRecordsPerPiece;
  std::vector<std::string> written(pieces);
  parallel::parallel_for(pieces, [&](std::size_t begin, std::size_t end) {
    for (std::size_t piece = begin; piece < end; ++piece) {
      const std::size_t first = piece * kRecordsPerPiece;
      const std::size_t last = std::min(in_order.size(), first + kRecordsPerPiece);
      std::size_t room = 0;
      for (std::size_t i = first; i < last; ++i) room += record_room(*in_order[i]) + 1;
      written[piece].reserve(room);
      for (std::size_t i = first; i < last; ++i) {
        if (i > first) written[piece] += ',';
        append_record(written[piece], *in_order[i]);
      }
    }
  });
  return written;
}

}  // namespace

std::string write_push_body(const RecordMap& records, std::string_view index_name,
                            std::string_view project_id) {
  std::vector<std::string> pieces = write_documents(records);
  std::string name;
  json::append_string(name, index_name);
  // The envelope is written around an empty "docs" array, and the documents
  // go between its brackets: the large part is copied once, into the body.
  // "docs" follows "action" in byte order, and the action is fixed, so the
  // first `"docs":[]` is that member.
  const std::array<cloud::RawMember, 2> members{{{"docs", "[]"}, {"indexName", name}}};
  const std::string shell = cloud::write_raw_envelope(kPushAction, project_id, members);
  constexpr std::string_view kEmptyDocs = R"("docs":[])";
  const std::size_t inside = shell.find(kEmptyDocs) + kEmptyDocs.size() - 1;

  std::size_t size = shell.size() + pieces.size();
  for (const std::string& piece : pieces) size += piece.size();
  std::string body;
  body.reserve(size);
  body.append(shell, 0, inside);
  for (std::string& piece : pieces) {
    if (body.size() > inside) body += ',';
    body += piece;
    std::string().swap(piece);
  }
  body.append(shell, inside);
  return body;
}

Result<PushIndexResponse, std::string> read_push_index_response(std::string_view json) {
  return json::read_json<PushIndexResponse>(json);
}

}  // namespace vesk::session
