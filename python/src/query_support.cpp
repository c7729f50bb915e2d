/*
 * Converts the query methods' vector and filter arguments: an exact list or tuple holding only
 * floats is copied directly, and anything else goes through the general list conversion.
 */
#include "query_support.hpp"

#include "binding/convert.hpp"
#include "filter.hpp"

namespace vesk::python {

bool from_py(PyObject* object, QueryVector& out) {
  if (PyList_CheckExact(object) || PyTuple_CheckExact(object)) {
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(object);
    PyObject** items = PySequence_Fast_ITEMS(object);
    bool all_floats = true;
    // A single non-float item, an int for example, sends the whole sequence to the general path.
    for (Py_ssize_t i = 0; i < size && all_floats; ++i) all_floats = PyFloat_Check(items[i]);
    if (all_floats) {
      out.values.resize(static_cast<std::size_t>(size));
      for (Py_ssize_t i = 0; i < size; ++i)
        out.values[static_cast<std::size_t>(i)] = static_cast<float>(PyFloat_AS_DOUBLE(items[i]));
      return true;
    }
  }
  return binding::from_py(object, out.values);
}

bool parse_query_filter(const binding::ObjectRef& filter, std::optional<models::MetadataFilter>& out) {
  if (filter.empty()) return true;
  out = parse_metadata_filter(filter.get());
  return out.has_value();
}

}  // namespace vesk::python
