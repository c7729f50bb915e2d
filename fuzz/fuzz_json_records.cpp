// The JSON reader on each record kind that the module reads. A refusal names
// a place inside the text; white space after an accepted text changes
// nothing, and a text cut short is refused. An accepted serialized index,
// written again, reads back the same and writes the same text again.
//
// The first byte chooses the kind, the rest is the JSON text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/json_forms.hpp"
#include "support.hpp"

namespace vesk::fuzz {
namespace {

// Every refusal ends with " at line L column C", and the place is in the text:
// L counts lines from 1, C bytes consumed on that line (or the column of the
// byte looked at).
void check_failure_place(std::string_view text, std::string_view message) {
  constexpr std::string_view kLine = " at line ";
  constexpr std::string_view kColumn = " column ";
  const std::size_t at = message.rfind(kLine);
  FUZZ_CHECK(at != std::string_view::npos);
  const std::string_view place = message.substr(at + kLine.size());
  const std::size_t column_at = place.find(kColumn);
  FUZZ_CHECK(column_at != std::string_view::npos);
  const std::string line_text(place.substr(0, column_at));
  const std::string column_text(place.substr(column_at + kColumn.size()));
  FUZZ_CHECK(!line_text.empty() && line_text.find_first_not_of("0123456789") == std::string::npos);
  FUZZ_CHECK(!column_text.empty() && column_text.find_first_not_of("0123456789") == std::string::npos);
  const std::size_t line = std::stoull(line_text);
  const std::size_t column = std::stoull(column_text);

  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    start = text.find('\n', start);
    FUZZ_CHECK(start != std::string_view::npos);
    ++start;
  }
  const std::size_t end = std::min(text.find('\n', start), text.size());
  FUZZ_CHECK(line >= 1 && column <= end - start);
}

std::string_view without_trailing_white_space(std::string_view text) {
  const std::size_t last = text.find_last_not_of(" \t\n\r");
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

template <class Read, class Same>
void check_reader(std::string_view text, Read read, Same same) {
  auto first = read(text);
  if (!first) {
    check_failure_place(text, first.error());
    return;
  }
  auto padded = read(std::string(text) + " \n\t\r ");
  FUZZ_CHECK(padded && same(*padded, *first));
  const std::string_view value = without_trailing_white_space(text);
  for (std::size_t cut : {value.size() - 1, value.size() / 2}) FUZZ_CHECK(!read(value.substr(0, cut)));
}

bool same_meta(const models::SerializedIndexMeta& a, const models::SerializedIndexMeta& b) {
  return a.name == b.name && a.version == b.version && a.model == b.model && a.dimension == b.dimension &&
         a.doc_ids == b.doc_ids;
}

void check_serialized_index(std::string_view text) {
  check_reader(text, models::read_serialized_index, same_index);
  auto read = models::read_serialized_index(text);
  if (!read) return;
  // JSON has no NaN, so every accepted index can be written.
  const std::string written = models::write_serialized_index(*read);
  auto again = models::read_serialized_index(written);
  FUZZ_CHECK(again && same_index(*again, *read));
  FUZZ_CHECK(models::write_serialized_index(*again) == written);
}

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesk;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto equal = [](const auto& a, const auto& b) { return a == b; };
  switch (data[0] % 5) {
    case 0: fuzz::check_reader(text, models::read_index_info, equal); break;
    case 1: fuzz::check_reader(text, models::read_index_info_list, equal); break;
    case 2: fuzz::check_reader(text, models::read_document_list, equal); break;
    case 3: fuzz::check_serialized_index(text); break;
    default: fuzz::check_reader(text, models::read_serialized_index_meta, fuzz::same_meta); break;
  }
  return 0;
}
