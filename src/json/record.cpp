/*
 * Reads one record described by a span of Field entries into untyped memory, choosing the form
 * from the next byte: '[' takes the array form, '{' the object form, and anything else fails as an
 * invalid type named after the record. Both forms pass the record pointer to each field's read
 * function, which writes its member. The array form matches elements to fields by position. The
 * object form matches keys to fields by name and tracks which fields it has seen.
 */
#include "json/record.hpp"

#include <vector>

namespace vesk::json {
namespace {

std::string invalid_length(std::size_t got, std::string_view name, std::size_t expected) {
  return "invalid length " + std::to_string(got) + ", expected " + std::string(name) + " with " +
         std::to_string(expected) + " elements";
}

bool read_array_form(Reader& r, std::string_view name, std::span<const Field> fields,
                     void* record) {
  if (!r.enter()) return false;
  bool first = true;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Next next = r.next_element(first);
    if (next == Next::Failed) return r.fail_in_container(']');
    if (next == Next::End) {
      // An early end after i elements means too few were given: three fields and [1, 2] give
      // "invalid length 2, expected {name} with 3 elements".
      r.fail_unplaced(invalid_length(i, name, fields.size()));
      return r.fail_in_container(']');
    }
    if (!fields[i].read(r, record)) return r.fail_in_container(']');
  }
  r.leave();
  return r.end_seq();
}

bool read_object_form(Reader& r, std::span<const Field> fields, void* record) {
  // seen[i] drives both the duplicate check and the final required-field check.
  std::vector<bool> seen(fields.size());
  auto entry = [&](std::string key) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      if (seen[i]) return r.fail_unplaced("duplicate field `" + key + "`");
      seen[i] = true;
      return r.object_colon() && fields[i].read(r, record);
    }
    // A key that matches no field still has its colon and value consumed, so the object reader
    // resumes at the next entry.
    return r.object_colon() && r.skip_value();
  };
  auto finish = [&] {
    // This runs at the closing brace, and scanning in field order reports the first required field
    // that is missing.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i])
        return r.fail_unplaced("missing field `" + std::string(fields[i].key) + "`");
    }
    return true;
  };
  return r.object(entry, finish);
}

}  // namespace

bool read_record(Reader& r, std::string_view name, std::span<const Field> fields, void* record) {
  int c = r.peek();
  if (c < 0) return r.fail_at_peek("EOF while parsing a value");
  if (c == '[') return read_array_form(r, name, fields, record);
  if (c == '{') return read_object_form(r, fields, record);
  return r.fail_invalid_type(name);
}

}  // namespace vesk::json
