#pragma once
// The best `limit` of the hits offered, under ranks_before, without sorting
// the rest.

#include <algorithm>
#include <cstddef>
#include <utility>

#include "hybridsearch/ranked.hpp"

namespace vesk::hybridsearch {

// A max-heap by ranks_before keeps the worst kept hit on top, so most offers
// cost one comparison once the heap is full.
class BestHits {
 public:
  explicit BestHits(std::size_t limit) : limit_(limit) {}

  void offer(const RankedHit& hit) {
    if (heap_.size() < limit_) {
      heap_.push_back(hit);
      std::push_heap(heap_.begin(), heap_.end(), ranks_before);
      return;
    }
    if (limit_ == 0 || !ranks_before(hit, heap_.front())) return;
    std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
    heap_.back() = hit;
    std::push_heap(heap_.begin(), heap_.end(), ranks_before);
  }

  // The kept hits, in no order.
  const RankedList& hits() const { return heap_; }

  // The kept hits, best first.
  RankedList take_sorted() && {
    std::sort_heap(heap_.begin(), heap_.end(), ranks_before);
    return std::move(heap_);
  }

 private:
  std::size_t limit_;
  RankedList heap_;
};

}  // namespace vesk::hybridsearch
