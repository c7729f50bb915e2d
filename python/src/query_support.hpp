#pragma once
// What every query method shares: the default alpha, the query vector's
// conversion and the filter argument's parse.

#include <Python.h>

#include <optional>
#include <vector>

#include "binding/ref.hpp"
#include "models/filter.hpp"

namespace vesk::python {

// The weight of the embedding half when a query gives no alpha.
inline constexpr float kDefaultAlpha = 0.8f;

// The query vector: converted like any list of floats (a float array is read
// in place), with a shortcut for a list or tuple made only of floats (the
// usual case). Floats convert without running Python code, so the shortcut
// gives the same values and cannot observe a change of the sequence that the
// general path would see.
struct QueryVector {
  std::vector<float> values;
};

bool from_py(PyObject* object, QueryVector& out);

// The filter argument (empty for None) as the core's filter, left absent for
// None. May run Python code (see filter.hpp); false with the Python error set
// when the filter does not parse.
bool parse_query_filter(const binding::ObjectRef& filter, std::optional<models::MetadataFilter>& out);

}  // namespace vesk::python
