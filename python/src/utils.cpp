#include "utils.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "binding/class.hpp"
#include "binding/convert.hpp"
#include "binding/errors.hpp"
#include "binding/params.hpp"
#include "models.hpp"
#include "utils/binary.hpp"

namespace vesk::python {
namespace {

using namespace binding;

constexpr auto kSerializeParams = signature("serializeToBinary()", required("index"));
Ref serialize_to_binary(PyObject* args, PyObject* kwargs) {
  PySerializedIndex index;
  if (!parse_args(kSerializeParams, args, kwargs, index)) return {};
  auto bytes = binary::serialize_to_binary(to_core(index));
  if (!bytes) {
    // The format cannot hold a NaN component or a JSON part of 4 GiB or more.
    raise(PyExc_ValueError, bytes.error());
    return {};
  }
  const std::string& data = *bytes;
  return bytes_to_py({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}

constexpr auto kDeserializeParams = signature("deserializeFromBinary()", required("blob"));
Ref deserialize_from_binary(PyObject* args, PyObject* kwargs) {
  BytesView blob;
  if (!parse_args(kDeserializeParams, args, kwargs, blob)) return {};
  std::string_view data(reinterpret_cast<const char*>(blob.data.data()), blob.data.size());
  auto index = binary::deserialize_from_binary(data);
  if (!index) {
    raise(PyExc_ValueError, index.error().to_string());
    return {};
  }
  return to_python(*index);
}

PyMethodDef serialize_def = function<&serialize_to_binary>(
    "serializeToBinary",
    "serializeToBinary(index)\n--\n\nSerialize a SerializedIndex into binary (.vesk file format).");
PyMethodDef deserialize_def = function<&deserialize_from_binary>(
    "deserializeFromBinary",
    "deserializeFromBinary(blob)\n--\n\nDeserialize a binary blob into a SerializedIndex (Python object).");

}  // namespace

bool register_binary_functions(ModuleBuilder& module) {
  return module.add_function(serialize_def) && module.add_function(deserialize_def);
}

}  // namespace vesk::python
