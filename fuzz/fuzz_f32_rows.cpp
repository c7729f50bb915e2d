// The parallel reader of embedding rows against the sequential one. Read in
// pieces of any size, a text gives what it gives read in one piece; and what
// the parallel reader accepts, the general reader reads to the same rows,
// bit for bit, ending at the same byte.
//
// The first byte sets the piece size (1 to 64 bytes), the rest is the text.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/f32_rows.hpp"
#include "json/values.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesk;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto whole = json::read_compact_f32_rows(text);
  const auto pieces = json::read_compact_f32_rows(text, piece);
  FUZZ_CHECK(whole.has_value() == pieces.has_value());
  if (!whole) return 0;
  FUZZ_CHECK(pieces->used == whole->used && fuzz::same_rows(pieces->rows, whole->rows));

  json::Reader reader(text);
  std::vector<std::vector<float>> rows;
  FUZZ_CHECK(json::read_value(reader, rows));
  FUZZ_CHECK(fuzz::same_rows(rows, whole->rows));
  FUZZ_CHECK(reader.rest().size() == text.size() - whole->used);
  return 0;
}
