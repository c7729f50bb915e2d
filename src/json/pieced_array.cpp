#include "json/pieced_array.hpp"

#include <algorithm>
#include <utility>

#include "parallel/pool.hpp"

namespace vesk::json {
namespace {

// Elements per piece: enough to keep a thread busy well beyond the cost of
// handing the piece out, few enough to spread 10,000 elements over all.
constexpr std::size_t kElementsPerPiece = 256;

}  // namespace

PiecedArray::PiecedArray(std::size_t count, const ElementRoom& room, const AppendElement& append)
    : pieces_((count + kElementsPerPiece - 1) / kElementsPerPiece) {
  const auto write = [&](std::size_t piece) {
    const std::size_t first = piece * kElementsPerPiece;
    const std::size_t last = std::min(count, first + kElementsPerPiece);
    std::size_t bytes = last - first;
    for (std::size_t i = first; i < last; ++i) bytes += room(i);
    // Written apart and moved in: the strings of neighbouring pieces share
    // cache lines, and every append changes a string's size.
    std::string out;
    out.reserve(bytes);
    for (std::size_t i = first; i < last; ++i) {
      if (i > first) out += ',';
      append(out, i);
    }
    pieces_[piece] = std::move(out);
  };
  if (pieces_.size() <= 1) {
    for (std::size_t piece = 0; piece < pieces_.size(); ++piece) write(piece);
  } else {
    parallel::parallel_for(pieces_.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t piece = begin; piece < end; ++piece) write(piece);
    });
  }
  size_ = 2 + (pieces_.empty() ? 0 : pieces_.size() - 1);
  for (const auto& piece : pieces_) size_ += piece.size();
}

void PiecedArray::append_to(std::string& out) const& {
  out += '[';
  for (std::size_t piece = 0; piece < pieces_.size(); ++piece) {
    if (piece > 0) out += ',';
    out += pieces_[piece];
  }
  out += ']';
}

void PiecedArray::append_to(std::string& out) && {
  out += '[';
  for (std::size_t piece = 0; piece < pieces_.size(); ++piece) {
    if (piece > 0) out += ',';
    out += pieces_[piece];
    std::string().swap(pieces_[piece]);
  }
  out += ']';
}

}  // namespace vesk::json
