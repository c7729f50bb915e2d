/*
 * Builds the push request body from a session's records and parses the service's answer through
 * the JSON record descriptor below. write_push_body fixes the records in one pointer list so that
 * the two callbacks of PiecedArray, one reporting the room a document object needs and one
 * appending it, see the same record for the same index.
 */
#include "session/push.hpp"

#include <array>
#include <span>
#include <vector>

#include "cloud/client.hpp"
#include "json/document_writer.hpp"
#include "json/pieced_array.hpp"
#include "json/record.hpp"

namespace vesk::json {

template <>
struct RecordDescriptor<session::PushIndexResponse> {
  static constexpr std::string_view name = "struct PushIndexResponse";
  // Maps the JSON keys jobId and status onto the struct's job_id and status.
  static constexpr std::array fields{
      field<&session::PushIndexResponse::job_id>("jobId"),
      field<&session::PushIndexResponse::status>("status"),
  };
};

}  // namespace vesk::json

namespace vesk::session {
namespace {

// A null pointer stands for absent metadata, which the body writes as null.
const models::Metadata* metadata_of(const Record& record) {
  return record.document.metadata ? &*record.document.metadata : nullptr;
}

}  // namespace

std::string write_push_body(const RecordMap& records, std::string_view index_name,
                            std::string_view project_id) {
  // The map has no indexed access, so its iteration order is captured once here and becomes the
  // order of the docs array.
  std::vector<const Record*> in_order;
  in_order.reserve(records.size());
  for (const auto& entry : records) in_order.push_back(&entry.second);
  json::PiecedArray docs(
      in_order.size(),
      [&](std::size_t i) {
        const Record& record = *in_order[i];
        return json::document_object_room(record.document.id, record.document.text, metadata_of(record),
                                          record.vector.size());
      },
      [&](std::string& out, std::size_t i) {
        const Record& record = *in_order[i];
        json::append_document_object(out, record.document.id, record.document.text, metadata_of(record),
                                     std::span<const float>(record.vector), json::AbsentField::Null);
      });
  return cloud::write_docs_envelope(kPushAction, project_id, index_name, std::move(docs));
}

Result<PushIndexResponse, std::string> read_push_index_response(std::string_view json) {
  return json::read_json<PushIndexResponse>(json);
}

}  // namespace vesk::session
