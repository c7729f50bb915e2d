#include "session/push.hpp"

#include <array>
#include <optional>
#include <span>

#include "cloud/client.hpp"
#include "json/document_writer.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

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

std::string write_push_body(const RecordMap& records, std::string_view index_name,
                            std::string_view project_id) {
  std::string docs = "[";
  for (const auto& [id, record] : records) {
    if (docs.size() > 1) docs += ',';
    const models::DocumentInfo& document = record.document;
    json::append_document_object(docs, id, document.text,
                                 document.metadata ? &*document.metadata : nullptr,
                                 std::span<const float>(record.vector), json::AbsentField::Null);
  }
  docs += ']';
  std::string name;
  json::append_string(name, index_name);
  const std::array<cloud::RawMember, 2> members{{{"docs", docs}, {"indexName", name}}};
  return cloud::write_raw_envelope(kPushAction, project_id, members);
}

Result<PushIndexResponse, std::string> read_push_index_response(std::string_view json) {
  return json::read_json<PushIndexResponse>(json);
}

}  // namespace vesk::session
