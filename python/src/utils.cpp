#include "utils.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "binding/class.hpp"
#include "binding/object.hpp"
#include "binding/convert.hpp"
#include "binding/errors.hpp"
#include "binding/params.hpp"
#include "models.hpp"
#include "utils/binary.hpp"

namespace vesk::python {
namespace {

using namespace binding;

// The SerializedIndex argument, read in place under a shared borrow that
// lasts for the call, instead of a copy of its vectors: no Python code runs
// while it is held, so nothing else can reach the object meanwhile.
struct SerializedIndexArg {
  std::optional<SharedBorrow<PySerializedIndex>> borrow;
};

bool from_py(PyObject* object, SerializedIndexArg& out) {
  if (!Class<PySerializedIndex>::is_instance(object)) {
    raise_cannot_convert(object, Class<PySerializedIndex>::name());
    return false;
  }
  Object<PySerializedIndex>& source = Class<PySerializedIndex>::object(object);
  if (!check_thread(source)) return false;
  auto borrowed = shared(source);
  if (!borrowed) return false;
  out.borrow.emplace(std::move(*borrowed));
  return true;
}

models::SerializedIndexView view_of(const PySerializedIndex& index) {
  return {index.name, index.version, index.model.id, index.model.version,
          index.dimension, index.embeddings, index.doc_ids};
}

constexpr auto kSerializeParams = signature("serializeToBinary()", required("index"));
Ref serialize_to_binary(PyObject* args, PyObject* kwargs) {
  SerializedIndexArg index;
  if (!parse_args(kSerializeParams, args, kwargs, index)) return {};
  // The bytes are written straight into the result object, sized for the
  // longest possible text and then cut to the length written (the unused
  // tail of a large allocation is never touched).
  Ref bytes;
  auto written = binary::write_binary(view_of(**index.borrow), [&](std::size_t capacity) -> char* {
    bytes = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity)));
    return bytes ? PyBytes_AS_STRING(bytes.get()) : nullptr;
  });
  if (!written) {
    if (PyErr_Occurred()) return {};  // MemoryError from the allocation
    // The format cannot hold a NaN component or a JSON part of 4 GiB or more.
    raise(PyExc_ValueError, written.error());
    return {};
  }
  PyObject* raw = bytes.release();
  if (_PyBytes_Resize(&raw, static_cast<Py_ssize_t>(*written)) < 0) return {};
  return Ref::steal(raw);
}

constexpr auto kDeserializeParams = signature("deserializeFromBinary()", required("blob"));
Ref deserialize_from_binary(PyObject* args, PyObject* kwargs) {
  BytesView blob;
  if (!parse_args(kDeserializeParams, args, kwargs, blob)) return {};
  // Read in place from the bytes object's buffer.
  std::string_view data(reinterpret_cast<const char*>(blob.data.data()), blob.data.size());
  auto index = binary::deserialize_from_binary(data);
  if (!index) {
    raise(PyExc_ValueError, index.error().to_string());
    return {};
  }
  // Moved, not copied, into the new object.
  models::SerializedIndex& core = *index;
  return Class<PySerializedIndex>::create(PySerializedIndex{
      std::move(core.name), std::move(core.version), from_core(core.model), core.dimension,
      std::move(core.embeddings), std::move(core.doc_ids)});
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
