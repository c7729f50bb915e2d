#include "binding/float_array.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "binding/convert.hpp"
#include "utils/vector.hpp"

namespace vesk::python::binding {
namespace {

// A float type code alone, or after a prefix that means this machine's byte
// order and the standard sizes (4 and 8 bytes, as here).
std::optional<FloatItem> native_float_item(std::string_view format, std::size_t item_size) {
  constexpr std::string_view kNativeOrder = std::endian::native == std::endian::little ? "@=<" : "@=>!";
  if (format.size() == 2 && kNativeOrder.find(format.front()) != std::string_view::npos) format.remove_prefix(1);
  if (format == "f" && item_size == sizeof(float)) return FloatItem::Float32;
  if (format == "d" && item_size == sizeof(double)) return FloatItem::Float64;
  return std::nullopt;
}

// Items are read with memcpy: an exporter's buffer need not be aligned.
template <class Item>
Item item_at(const std::byte* items, std::size_t i) {
  Item value;
  std::memcpy(&value, items + i * sizeof(Item), sizeof(Item));
  return value;
}

}  // namespace

FloatArray::FloatArray(PyObject* object, std::size_t dimensions) : buffer_(object) {
  if (!buffer_) return;
  const std::span<const Py_ssize_t> shape = buffer_.shape();
  if (shape.size() != dimensions) return;
  item_ = native_float_item(buffer_.format(), buffer_.item_size());
  rows_ = dimensions == 2 ? static_cast<std::size_t>(shape[0]) : 1;
  row_length_ = static_cast<std::size_t>(shape.back());
}

void FloatArray::copy_to(std::span<float> out, std::size_t first_row) const {
  const std::size_t item_size = *item_ == FloatItem::Float32 ? sizeof(float) : sizeof(double);
  const auto* items = static_cast<const std::byte*>(buffer_.data()) + first_row * row_length_ * item_size;
  if (item_ == FloatItem::Float32) {
    // The element path widens each item to a Python float (double) and
    // narrows it back: every value comes back unchanged but a signalling
    // NaN, which comes back quieted.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = vector::quieted(item_at<float>(items, i));
  } else {
    // The narrowing of from_py(float&): round to nearest, beyond the float
    // range an infinity, a NaN stays a NaN.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(item_at<double>(items, i));
  }
}

std::optional<std::span<const float>> FloatArray::items_in_place() const {
  if (item_ != FloatItem::Float32) return std::nullopt;
  const void* data = buffer_.data();
  if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) != 0) return std::nullopt;
  return std::span<const float>(static_cast<const float*>(data), rows_ * row_length_);
}

bool from_py(PyObject* object, std::vector<float>& out) {
  if (const FloatArray array(object, 1); array) {
    std::vector<float> values(array.row_length());
    array.copy_to(values);
    out = std::move(values);
    return true;
  }
  return from_sequence(object, out);
}

bool from_py(PyObject* object, std::vector<std::vector<float>>& out) {
  if (const FloatArray array(object, 2); array) {
    std::vector<std::vector<float>> rows(array.rows(), std::vector<float>(array.row_length()));
    for (std::size_t r = 0; r < rows.size(); ++r) array.copy_to(rows[r], r);
    out = std::move(rows);
    return true;
  }
  return from_sequence(object, out);
}

}  // namespace vesk::python::binding
