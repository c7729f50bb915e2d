#pragma once
// A JSON array of many elements, written in pieces of consecutive elements on
// the data-parallel pool and copied once into the body that carries it.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vesk::json {

class PiecedArray {
 public:
  // The bytes element i likely takes: only what a piece reserves.
  using ElementRoom = std::function<std::size_t(std::size_t)>;
  // Appends element i.
  using AppendElement = std::function<void(std::string&, std::size_t)>;

  PiecedArray(std::size_t count, const ElementRoom& room, const AppendElement& append);

  // Bytes of the whole array, brackets included.
  std::size_t size() const { return size_; }
  void append_to(std::string& out) const&;
  // The same, each piece freed once it is copied: a large array and the body
  // it goes into are never both whole in memory.
  void append_to(std::string& out) &&;

 private:
  std::vector<std::string> pieces_;  // consecutive elements joined by commas
  std::size_t size_ = 0;
};

}  // namespace vesk::json
