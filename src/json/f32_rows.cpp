#include "json/f32_rows.hpp"


#include "json/f32.hpp"
#include "parallel/pool.hpp"

namespace vesk::json {
namespace {

// One piece: the rows that start in [start, limit) of the text.
struct Piece {
  std::size_t start = std::string_view::npos;  // at a row's '['; npos when no row starts in the piece
  std::vector<std::vector<float>> rows;
  std::size_t stop = 0;       // where reading stopped: the next row's '[' or past the outer ']'
  bool ended = false;         // met the outer ']'
  bool ok = false;
};

// Rows from piece.start on, until a row starts at or after `limit` or the
// outer array ends.
void read_piece(std::string_view text, std::size_t limit, Piece& piece, std::vector<float>& row) {
  std::size_t pos = piece.start;
  while (true) {
    // At a row's '['.
    ++pos;
    row.clear();
    if (pos < text.size() && text[pos] == ']') {
      ++pos;
    } else {
      while (true) {
        float value = 0.0f;
        const std::size_t used = fast_f32(text.substr(pos), value);
        if (used == 0) return;
        row.push_back(value);
        pos += used;
        // fast_f32 leaves at least one byte after the number.
        const char next = text[pos++];
        if (next == ']') break;
        if (next != ',') return;
      }
    }
    piece.rows.emplace_back(row.begin(), row.end());
    if (pos >= text.size()) return;
    if (text[pos] == ']') {
      piece.stop = pos + 1;
      piece.ended = true;
      piece.ok = true;
      return;
    }
    if (text[pos] != ',' || pos + 1 >= text.size() || text[pos + 1] != '[') return;
    ++pos;
    if (pos >= limit) {
      piece.stop = pos;
      piece.ok = true;
      return;
    }
  }
}

}  // namespace

std::optional<F32Rows> read_compact_f32_rows(std::string_view text, std::size_t piece_bytes) {
  if (text.size() < 2 || text[0] != '[' || text[1] != '[') return std::nullopt;
  const std::size_t pieces = (text.size() + piece_bytes - 1) / piece_bytes;
  std::vector<Piece> parts(pieces);
  // Piece k starts after the first row boundary "],[" that begins in
  // [k * piece_bytes, (k + 1) * piece_bytes), if any: the search stays in the
  // piece, so the starts cost one pass over the text. A boundary found past
  // the array's end is never used: the piece before it ends the array first.
  parts[0].start = 1;
  parallel::parallel_for(pieces - 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin + 1; k < end + 1; ++k) {
      const std::size_t from = k * piece_bytes;
      const std::string_view window = text.substr(from, piece_bytes + 2);
      const std::size_t at = window.find("],[");
      parts[k].start = at == std::string_view::npos ? std::string_view::npos : from + at + 2;
    }
  });
  parallel::parallel_for(pieces, [&](std::size_t begin, std::size_t end) {
    std::vector<float> row;
    for (std::size_t k = begin; k < end; ++k) {
      if (parts[k].start == std::string_view::npos) continue;
      std::size_t limit = text.size();
      for (std::size_t next = k + 1; next < pieces; ++next) {
        if (parts[next].start != std::string_view::npos) {
          limit = parts[next].start;
          break;
        }
      }
      read_piece(text, limit, parts[k], row);
    }
  });

  // Chain the pieces from the first: each must stop exactly where the next
  // one starts, and one must end the array.
  F32Rows result;
  std::size_t total = 0;
  std::size_t expected = 1;
  std::size_t last = 0;
  for (std::size_t k = 0; k < pieces; ++k) {
    if (parts[k].start != expected) continue;  // no row starts in it
    if (!parts[k].ok) return std::nullopt;
    total += parts[k].rows.size();
    last = k;
    if (parts[k].ended) break;
    expected = parts[k].stop;
  }
  if (!parts[last].ok || !parts[last].ended) return std::nullopt;
  result.rows.reserve(total);
  expected = 1;
  for (std::size_t k = 0; k <= last; ++k) {
    if (parts[k].start != expected) continue;
    for (auto& row : parts[k].rows) result.rows.push_back(std::move(row));
    expected = parts[k].stop;
  }
  result.used = parts[last].stop;
  return result;
}

}  // namespace vesk::json
